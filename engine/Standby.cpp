#include "Standby.h"

#include <QMessageAuthenticationCode>
#include <QtEndian>

#include <algorithm>

namespace Standby {

namespace {

constexpr char Magic[4] = {'C', 'V', 'S', 'B'};
constexpr quint8 Version = 1;
constexpr int BodyBytes = 60;

enum Flag : quint8
{
    FlagPreferred = 1,
    FlagLinkUp = 2,
    FlagOffsetKnown = 4
};

QByteArray Mac(QByteArrayView body, const QByteArray& key)
{
    return QMessageAuthenticationCode::hash(body.toByteArray(), key, QCryptographicHash::Sha256);
}

// A comparison whose time does not tell how much of a forged MAC was right.
bool SameBytes(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

QString Seconds(qint64 ms)
{
    return QString::number(ms / 1000.0, 'f', 1);
}

} // namespace

QString RoleName(Role role)
{
    switch (role) {
    case Role::Listening:
        return QStringLiteral("listening");
    case Role::Standby:
        return QStringLiteral("standby");
    case Role::Holding:
        return QStringLiteral("holding");
    case Role::Released:
        return QStringLiteral("released");
    case Role::Resuming:
        return QStringLiteral("resuming");
    }
    return QString();
}

QByteArray Encode(const Beat& beat, const QByteArray& key)
{
    QByteArray body(BodyBytes, '\0');
    uchar* p = reinterpret_cast<uchar*>(body.data());
    std::copy(std::begin(Magic), std::end(Magic), p);
    p[4] = Version;
    p[5] = static_cast<quint8>(beat.role);
    p[6] = (beat.preferred ? FlagPreferred : 0) | (beat.linkUp ? FlagLinkUp : 0) |
           (beat.offsetKnown ? FlagOffsetKnown : 0);
    p[7] = beat.wholeFrames;
    p[8] = beat.rounds;
    p[9] = beat.clockSync;
    qToLittleEndian(beat.session, p + 12);
    qToLittleEndian(beat.counter, p + 20);
    qToLittleEndian(beat.heardSession, p + 28);
    qToLittleEndian(beat.heardCounter, p + 36);
    qToLittleEndian(beat.offsetUs, p + 44);
    qToLittleEndian(beat.offsetErrorUs, p + 52);
    return body + Mac(body, key);
}

std::optional<Beat> Decode(QByteArrayView datagram, const QByteArray& key)
{
    if (datagram.size() != BeatBytes)
        return std::nullopt;
    const QByteArrayView body = datagram.first(BodyBytes);
    if (!SameBytes(datagram.sliced(BodyBytes), Mac(body, key)))
        return std::nullopt;
    const uchar* p = reinterpret_cast<const uchar*>(body.data());
    if (!std::equal(std::begin(Magic), std::end(Magic), p) || p[4] != Version || p[5] > 4)
        return std::nullopt;
    Beat beat;
    beat.role = static_cast<Role>(p[5]);
    beat.preferred = p[6] & FlagPreferred;
    beat.linkUp = p[6] & FlagLinkUp;
    beat.offsetKnown = p[6] & FlagOffsetKnown;
    beat.wholeFrames = p[7];
    beat.rounds = p[8];
    beat.clockSync = p[9];
    beat.session = qFromLittleEndian<quint64>(p + 12);
    beat.counter = qFromLittleEndian<quint64>(p + 20);
    beat.heardSession = qFromLittleEndian<quint64>(p + 28);
    beat.heardCounter = qFromLittleEndian<quint64>(p + 36);
    beat.offsetUs = qFromLittleEndian<qint64>(p + 44);
    beat.offsetErrorUs = qFromLittleEndian<qint64>(p + 52);
    return beat;
}

bool PeerFilter::Retired(quint64 session) const
{
    return std::find(m_retired.begin(), m_retired.end(), session) != m_retired.end();
}

PeerFilter::Verdict PeerFilter::Take(const Beat& beat, qint64 nowMs)
{
    if (beat.session == 0 || beat.session == m_own || Retired(beat.session))
        return Verdict::Replayed;
    if (beat.session == m_session && beat.counter <= m_counter)
        return Verdict::Replayed;
    if (beat.heardSession != m_own) {
        // Not live for us yet; echoed so that it can count ours, unless the session we count is still
        // speaking (a recorded heartbeat of another start must not turn our echo away from it).
        const bool quiet = m_countedAt < 0 || nowMs - m_countedAt >= m_quietMs;
        if (beat.session != m_session && !quiet)
            return Verdict::Unconfirmed;
        if (beat.session == m_echoSession && beat.counter <= m_echoCounter)
            return Verdict::Replayed;
        m_echoSession = beat.session;
        m_echoCounter = beat.counter;
        return Verdict::Unconfirmed;
    }
    if (beat.session != m_session) {
        if (m_session != 0) {
            m_retired[m_nextRetired] = m_session;
            m_nextRetired = (m_nextRetired + 1) % m_retired.size();
        }
        m_session = beat.session;
    }
    m_counter = beat.counter;
    m_countedAt = nowMs;
    m_echoSession = beat.session;
    m_echoCounter = beat.counter;
    return Verdict::Counted;
}

Arbiter::Arbiter(const Timing& timing, bool preferred, quint64 session)
    : m_timing(timing), m_preferred(preferred), m_session(session)
{
}

void Arbiter::Start(qint64 nowMs)
{
    m_role = Role::Listening;
    m_since = nowMs;
    m_aliveAt = nowMs;
    m_listenFrom = m_counter + 1;
    m_linkDownSince = nowMs;
}

void Arbiter::Become(Role role, qint64 nowMs, const QString& reason)
{
    if (role == m_role)
        return;
    if (role == Role::Holding && (m_role == Role::Listening || m_role == Role::Standby))
        ++m_takeovers;
    if (role == Role::Listening || role == Role::Resuming)
        m_listenFrom = m_counter + 1;
    if (role == Role::Holding)
        m_linkDownSince = nowMs;
    m_role = role;
    m_since = nowMs;
    m_reason = reason;
    m_changed = true;
}

void Arbiter::Alive(qint64 nowMs)
{
    // A hold-up: the peer may have heard nothing meanwhile and taken the line. Nothing more goes out
    // until the peer has heard us again, or a takeover period has passed in silence.
    if (m_aliveAt >= 0 && nowMs - m_aliveAt > m_timing.stallMs && m_role != Role::Released) {
        const QString reason = QStringLiteral("this PC was held up for %1 s").arg(Seconds(nowMs - m_aliveAt));
        // a sender keeps its link, so that it goes on at once if the peer stood by meanwhile; a standby
        // must not take the line on a silence it slept through
        if (m_role == Role::Holding || m_role == Role::Resuming)
            Become(Role::Resuming, nowMs, reason);
        else
            Become(Role::Listening, nowMs, reason);
        if (m_role == Role::Resuming || m_role == Role::Listening)
            m_listenFrom = m_counter + 1;
    }
    m_aliveAt = nowMs;
}

bool Arbiter::Outranks(const Beat& peer) const
{
    if (peer.preferred != m_preferred)
        return peer.preferred;
    return peer.session > m_session;
}

Beat Arbiter::NextBeat(qint64 nowMs)
{
    Alive(nowMs);
    Beat beat;
    beat.session = m_session;
    beat.counter = ++m_counter;
    beat.role = m_role;
    beat.preferred = m_preferred;
    return beat;
}

void Arbiter::Heard(const Beat& beat, qint64 nowMs)
{
    Alive(nowMs);
    // listening, only a heartbeat sent after the peer heard us listening tells what it does now
    if ((m_role == Role::Listening || m_role == Role::Resuming) && beat.heardCounter < m_listenFrom)
        return;
    m_peer = beat;
    m_heardAt = nowMs;
    switch (m_role) {
    case Role::Listening:
        if (beat.role == Role::Holding || beat.role == Role::Resuming)
            Become(Role::Standby, nowMs, QStringLiteral("the peer holds the line"));
        else if (beat.role == Role::Released)
            Become(Role::Holding, nowMs, QStringLiteral("the peer has let the line go"));
        else if (beat.role == Role::Listening && !Outranks(beat))
            Become(Role::Holding, nowMs, QStringLiteral("both listened; this PC goes first"));
        break;
    case Role::Standby:
        if (beat.role == Role::Released)
            Become(Role::Holding, nowMs, QStringLiteral("the peer has let the line go"));
        else if (beat.role == Role::Listening)
            Become(Role::Holding, nowMs,
                   QStringLiteral("the peer sends nothing (it has started or was held up)"));
        else if (beat.role == Role::Standby && !Outranks(beat))
            Become(Role::Holding, nowMs, QStringLiteral("both stood by; this PC goes first"));
        break;
    case Role::Holding:
        // Both hold it (a cut path is back): the one whose link is up keeps it, so the line does not wait
        // for the other's next connect; with both up or both down, the one that ranks first.
        if (beat.role == Role::Holding && (beat.linkUp != m_linkUp ? beat.linkUp : Outranks(beat)))
            Become(Role::Standby, nowMs, QStringLiteral("both held the line; the peer keeps it"));
        break;
    case Role::Resuming:
        // the peer heard us since the hold-up: it took the line meanwhile, or it leaves it to us
        if (beat.role == Role::Holding)
            Become(Role::Standby, nowMs, QStringLiteral("the peer took the line while this PC was held up"));
        else if (beat.role != Role::Resuming || !Outranks(beat))
            Become(Role::Holding, nowMs, QStringLiteral("the peer stood by while this PC was held up"));
        break;
    case Role::Released:
        if (beat.role == Role::Holding)
            Become(Role::Standby, nowMs, QStringLiteral("the peer holds the line"));
        break;
    }
}

void Arbiter::Tick(qint64 nowMs)
{
    Alive(nowMs);
    const qint64 silentSince = std::max(m_since, m_heardAt);
    const bool silent = nowMs - silentSince >= m_timing.takeoverMs;
    switch (m_role) {
    case Role::Listening:
    case Role::Standby:
    case Role::Resuming:
        if (silent)
            Become(Role::Holding, nowMs,
                   QStringLiteral("nothing heard from the peer for %1 s").arg(Seconds(nowMs - silentSince)));
        break;
    case Role::Holding: {
        // a link that stays down here may come up from the peer: a standby heard lately gets its turn
        const bool peerStandsBy =
            m_heardAt >= 0 && nowMs - m_heardAt < m_timing.takeoverMs && m_peer.role == Role::Standby;
        if (!m_linkUp && peerStandsBy && nowMs - m_linkDownSince >= m_timing.linkLostMs)
            Become(Role::Released, nowMs,
                   QStringLiteral("the link has been down for %1 s").arg(Seconds(nowMs - m_linkDownSince)));
        break;
    }
    case Role::Released:
        // let go for the peer to try, and it did not take it (its link fails too, or it is gone): the line
        // is not left without a sender
        if (!m_ending && nowMs - m_since >= m_timing.takeoverMs)
            Become(Role::Holding, nowMs, QStringLiteral("the peer did not take the line"));
        break;
    }
}

bool Arbiter::MaySend(qint64 nowMs)
{
    Alive(nowMs);
    return m_role == Role::Holding;
}

void Arbiter::SetLinkUp(bool up, qint64 nowMs)
{
    if (up == m_linkUp)
        return;
    m_linkUp = up;
    if (!up)
        m_linkDownSince = nowMs;
}

void Arbiter::Release(qint64 nowMs)
{
    m_ending = true;
    Become(Role::Released, nowMs, QStringLiteral("this PC ends"));
}

bool Arbiter::TakeChange()
{
    const bool changed = m_changed;
    m_changed = false;
    return changed;
}

} // namespace Standby
