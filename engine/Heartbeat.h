#pragma once

#include "ClockOffset.h"
#include "ClockSettings.h"
#include "ClockSync.h"
#include "Standby.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <functional>

class QTimer;
class QUdpSocket;

// The heartbeats with the other PC of a standby pair, and the role they agree on (Standby::Arbiter):
// several a second each way over UDP, signed with the shared key. Whoever sends asks MaySend before each
// character. What arrives is bounded: a few datagrams a pass, a small receive buffer, nothing kept per
// packet, so a flood on the port moves neither the pacing nor the memory.
class THeartbeat : public QObject
{
    Q_OBJECT

public:
    explicit THeartbeat(QObject* parent = nullptr);
    ~THeartbeat() override;

    // Listens and beats from now, listening for one takeover period before it may take the line. A
    // listening address that cannot be bound is tried again at every few heartbeats: meanwhile the peer
    // is not heard, as with a cut path. why tells the first failure.
    void Start(const TStandbySettings& settings, const Standby::Timing& timing, QString* why = nullptr);
    // The line let go in a few last heartbeats, the socket closed.
    void Stop();
    bool Running() const { return m_running; }

    // The pacing's gate: this PC holds the line, and was not held up since the last call.
    bool MaySend();
    Standby::Role Role() const { return m_arbiter ? m_arbiter->role() : Standby::Role::Listening; }
    QString Reason() const { return m_arbiter ? m_arbiter->Reason() : QString(); }
    // the peer as the settings name it
    QString PeerName() const { return m_settings.Peer; }
    // the peer's last counted heartbeat, and how long ago it came (-1: never)
    Standby::Beat PeerBeat() const;
    qint64 PeerHeardAgoMs() const;
    int Takeovers() const { return m_arbiter ? m_arbiter->Takeovers() : 0; }
    quint64 Forged() const { return m_forged; }
    quint64 Replayed() const { return m_replayed; }

    // what our heartbeats tell of this PC besides its role
    void SetLinkUp(bool up);
    void SetFrames(int wholeFrames, int rounds);
    void SetClock(ClockSync::State state, const TClockOffset& offset);

    // the clock the rules read, in ms (tests); monotonic by default
    void SetClock(std::function<qint64()> nowMs) { m_now = std::move(nowMs); }

signals:
    // The role changed, and why; delivered from the event loop, never from inside MaySend.
    void RoleChanged(Standby::Role role, const QString& reason);
    // Datagrams were dropped since the last time this was told (at most once a minute): not signed with
    // the key (forged: another key on the peer, or someone else), and replayed.
    void Dropping(quint64 forged, quint64 replayed);

private:
    void Beat();
    void Read();
    void Bind();
    void Resolve();
    void Announce();
    qint64 Now() const { return m_now(); }

    TStandbySettings m_settings;
    Standby::Timing m_timing;
    std::unique_ptr<Standby::Arbiter> m_arbiter;
    std::unique_ptr<Standby::PeerFilter> m_filter;
    QUdpSocket* m_socket = nullptr;
    QTimer* m_beatTimer = nullptr;
    QTimer* m_drainTimer = nullptr;    // the rest of a burst, a moment later
    QTimer* m_announceTimer = nullptr; // a role change, told from the event loop
    QHostAddress m_listenAddress;
    quint16 m_listenPort = 0;
    QHostAddress m_peerAddress;
    quint16 m_peerPort = 0;
    QString m_peerHost;
    int m_lookupId = -1;
    int m_beatsSinceRetry = 0;
    bool m_running = false;
    QElapsedTimer m_elapsed;
    std::function<qint64()> m_now;
    Standby::Beat m_local; // what the heartbeats tell of this PC
    quint64 m_forged = 0;
    quint64 m_replayed = 0;
    // what was told last, and when
    quint64 m_toldForged = 0;
    quint64 m_toldReplayed = 0;
    qint64 m_toldAt = -1;
    bool m_announcing = false;
};
