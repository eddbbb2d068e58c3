#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <array>
#include <optional>

// Two PCs on one clock line: the rules by which they agree who sends, on the heartbeats they exchange.
// Pure logic on a clock of milliseconds that the caller gives; the sockets and timers are THeartbeat's.
namespace Standby {

// What a PC does with the line, as its heartbeats say.
enum class Role : quint8
{
    Listening = 0, // started, or a standby back from a hold-up: silent until it has heard its peer, or a
                   // takeover period has passed in silence
    Standby = 1,   // its peer holds the line
    Holding = 2,   // it sends
    Released = 3,  // it has let the line go (its link is lost, or it ends) and sends nothing
    Resuming = 4,  // it held the line and was held up: silent, its link kept, until its peer has heard it
                   // again and says whether it took the line meanwhile
};
QString RoleName(Role role); // "listening", "standby", "holding", "released", "resuming"

struct Timing
{
    qint64 beatMs = 100;      // a heartbeat each way this often
    qint64 takeoverMs = 1000; // silence from the peer this long, and the standby takes the line
    // A gap this long in one's own heartbeats is a hold-up: the peer may have taken the line meanwhile.
    // Shorter than the takeover period less one heartbeat, so a sender always finds its own hold-up
    // before its peer can have taken over.
    qint64 stallMs = 400;
    qint64 linkLostMs = 10000; // a holder whose link stays down this long lets a healthy standby try
};

// One heartbeat.
struct Beat
{
    quint64 session = 0; // random at each start of the sender
    quint64 counter = 0; // 1, 2, ... within the session
    // the peer's session and counter of the last heartbeat the sender took: proof that it is live
    quint64 heardSession = 0;
    quint64 heardCounter = 0;
    Role role = Role::Listening;
    bool preferred = false;
    bool linkUp = false;
    quint8 wholeFrames = 0; // whole frames in the sender's last second
    quint8 rounds = 0;      // frames it sends a second
    quint8 clockSync = 0;   // its PC clock's state, as ClockSync::State counts it
    bool offsetKnown = false;
    qint64 offsetUs = 0; // its PC clock's measured offset and that measurement's error, microseconds
    qint64 offsetErrorUs = 0;
};

// A heartbeat's datagram: a fixed layout, then HMAC-SHA256 over it with the shared key.
constexpr int BeatBytes = 60 + 32;
QByteArray Encode(const Beat& beat, const QByteArray& key);
// nullopt for anything that is not a heartbeat signed with this key (forged, cut, another version).
std::optional<Beat> Decode(QByteArrayView datagram, const QByteArray& key);

// Which heartbeats count. A heartbeat counts when it echoes this PC's own session, so none recorded
// before this start can count, and when its counter is newer than the last of its session; a session
// that gave way to a newer one never counts again. A heartbeat that does not echo us yet (the peer has
// just started) is not counted, but our own heartbeats echo it, so that the peer can count ours.
class PeerFilter
{
public:
    enum class Verdict
    {
        Counted,
        Unconfirmed,
        Replayed
    };
    explicit PeerFilter(quint64 ownSession, qint64 quietMs = 300) : m_own(ownSession), m_quietMs(quietMs) {}
    Verdict Take(const Beat& beat, qint64 nowMs);
    // what our heartbeats echo
    quint64 EchoSession() const { return m_echoSession; }
    quint64 EchoCounter() const { return m_echoCounter; }

private:
    bool Retired(quint64 session) const;
    quint64 m_own;
    qint64 m_quietMs;        // a counted session silent this long, and a new one may be echoed
    quint64 m_session = 0;   // the peer's session last counted
    quint64 m_counter = 0;   // its last counter
    qint64 m_countedAt = -1; // when
    quint64 m_echoSession = 0;
    quint64 m_echoCounter = 0;
    std::array<quint64, 8> m_retired{};
    size_t m_nextRetired = 0;
};

// Who sends: one PC's role from the counted heartbeats of its peer, its own hold-ups and its link.
// Every call reads the time, and a gap since the last call longer than the stall limit is a hold-up.
class Arbiter
{
public:
    Arbiter(const Timing& timing, bool preferred, quint64 session);

    // The start: listening, from the next heartbeat's counter.
    void Start(qint64 nowMs);
    // Our next heartbeat: session, counter, role and preference (the rest is the caller's).
    Beat NextBeat(qint64 nowMs);
    // A heartbeat the filter counted.
    void Heard(const Beat& beat, qint64 nowMs);
    // The takeover and link deadlines; called at every heartbeat at least.
    void Tick(qint64 nowMs);
    // Whether a character may go out now: holding, and no hold-up since the last call.
    bool MaySend(qint64 nowMs);
    void SetLinkUp(bool up, qint64 nowMs);
    // An orderly end: the line let go.
    void Release(qint64 nowMs);

    Role role() const { return m_role; }
    // why the role last changed ("nothing heard from the peer for 1.0 s"); empty before the first change
    QString Reason() const { return m_reason; }
    // whether the role changed since the last call (and clears it)
    bool TakeChange();
    // the last counted heartbeat of the peer, and when (-1: none)
    const Beat& Peer() const { return m_peer; }
    qint64 PeerHeardAt() const { return m_heardAt; }
    // times this PC took the line from a listening or standby role
    int Takeovers() const { return m_takeovers; }
    qint64 Since() const { return m_since; }

private:
    void Alive(qint64 nowMs);
    void Become(Role role, qint64 nowMs, const QString& reason);
    bool Outranks(const Beat& peer) const;

    Timing m_timing;
    bool m_preferred;
    quint64 m_session;
    quint64 m_counter = 0;
    Role m_role = Role::Listening;
    qint64 m_since = 0;
    quint64 m_listenFrom = 1; // while listening, only heartbeats that echo this counter or a later one
    qint64 m_aliveAt = -1;
    Beat m_peer;
    qint64 m_heardAt = -1;
    bool m_linkUp = false;
    qint64 m_linkDownSince = 0;
    bool m_changed = false;
    bool m_ending = false; // released for good: the program ends
    QString m_reason;
    int m_takeovers = 0;
};

} // namespace Standby
