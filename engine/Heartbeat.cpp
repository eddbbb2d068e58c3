#include "Heartbeat.h"

#include "EventGuard.h"
#include "ListenAddress.h"

#include <QHostInfo>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTimer>
#include <QUdpSocket>
#include <QVariant>

namespace {

// datagrams taken in one pass; the rest waits a moment, so a flood cannot hold the pacing up
constexpr int DatagramsPerPass = 16;
constexpr int DrainPauseMs = 5;
// the kernel keeps no more than this waiting: a flood is dropped there, not queued here
constexpr int ReceiveBufferBytes = 64 * 1024;
// a listening address that cannot be bound, or a peer's name that does not resolve, is tried again
constexpr int RetryBeats = 30;
// the last heartbeats of an orderly end, so that one lost does not cost the peer a takeover period
constexpr int ReleaseBeats = 3;
// dropped datagrams are told no more often than this
constexpr qint64 DroppingEveryMs = 60000;

quint64 NewSession()
{
    quint64 session = 0;
    while (session == 0)
        session = QRandomGenerator::system()->generate64();
    return session;
}

} // namespace

THeartbeat::THeartbeat(QObject* parent) : QObject(parent)
{
    m_elapsed.start();
    m_now = [this] { return m_elapsed.elapsed(); };
    m_socket = new QUdpSocket(this);
    m_beatTimer = new QTimer(this);
    m_beatTimer->setTimerType(Qt::PreciseTimer);
    m_drainTimer = new QTimer(this);
    m_drainTimer->setSingleShot(true);
    m_drainTimer->setInterval(DrainPauseMs);
    m_announceTimer = new QTimer(this);
    m_announceTimer->setSingleShot(true);
    m_announceTimer->setInterval(0);
    Guard::Bind(m_beatTimer, &QTimer::timeout, this, [this] { Beat(); });
    Guard::Bind(m_drainTimer, &QTimer::timeout, this, [this] { Read(); });
    Guard::Bind(m_announceTimer, &QTimer::timeout, this, [this] { Announce(); });
    Guard::Bind(m_socket, &QUdpSocket::readyRead, this, [this] {
        if (!m_drainTimer->isActive())
            Read();
    });
}

THeartbeat::~THeartbeat()
{
    // an end without Stop (the session ends) still lets the line go
    Stop();
}

void THeartbeat::Start(const TStandbySettings& settings, const Standby::Timing& timing, QString* why)
{
    m_settings = settings;
    m_timing = timing;
    const quint64 session = NewSession();
    m_arbiter = std::make_unique<Standby::Arbiter>(timing, settings.Preferred, session);
    m_filter = std::make_unique<Standby::PeerFilter>(session, 3 * timing.beatMs);
    const Monitor::ListenAddress where = Monitor::ParseListenAddress(settings.Listen);
    m_listenAddress = where.address;
    m_listenPort = where.port;
    m_peerAddress.clear();
    SplitHostPort(settings.Peer, &m_peerHost, &m_peerPort);
    m_running = true;
    m_arbiter->Start(Now());
    Bind();
    if (why && m_socket->state() != QAbstractSocket::BoundState)
        *why = QStringLiteral("cannot listen on %1: %2").arg(where.Text(), m_socket->errorString());
    Resolve();
    m_beatTimer->start(static_cast<int>(timing.beatMs));
    Beat();
}

void THeartbeat::Bind()
{
    m_socket->abort();
    if (m_socket->bind(m_listenAddress, m_listenPort))
        m_socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption,
                                  QVariant(ReceiveBufferBytes));
}

void THeartbeat::Resolve()
{
    QHostAddress literal;
    if (literal.setAddress(m_peerHost)) {
        m_peerAddress = literal;
        return;
    }
    if (m_lookupId >= 0)
        return;
    m_lookupId = QHostInfo::lookupHost(m_peerHost, this, [this](const QHostInfo& info) {
        Guard::Run(this, [&] {
            m_lookupId = -1;
            if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
                return;
            // an address the listening socket can send to: of its own family, where the name has one
            m_peerAddress = info.addresses().constFirst();
            for (const QHostAddress& a : info.addresses())
                if (a.protocol() == m_listenAddress.protocol()) {
                    m_peerAddress = a;
                    break;
                }
        });
    });
}

void THeartbeat::Stop()
{
    if (!m_running)
        return;
    m_running = false;
    m_beatTimer->stop();
    m_drainTimer->stop();
    m_announceTimer->stop();
    if (m_lookupId >= 0) {
        QHostInfo::abortHostLookup(m_lookupId);
        m_lookupId = -1;
    }
    m_arbiter->Release(Now());
    m_arbiter->TakeChange();
    if (m_socket->state() == QAbstractSocket::BoundState && !m_peerAddress.isNull()) {
        for (int i = 0; i < ReleaseBeats; ++i) {
            Standby::Beat beat = m_arbiter->NextBeat(Now());
            beat.heardSession = m_filter->EchoSession();
            beat.heardCounter = m_filter->EchoCounter();
            m_socket->writeDatagram(Standby::Encode(beat, m_settings.Key), m_peerAddress, m_peerPort);
        }
        m_socket->waitForBytesWritten(100);
    }
    m_socket->abort();
}

bool THeartbeat::MaySend()
{
    if (!m_running)
        return false;
    const bool may = m_arbiter->MaySend(Now());
    if (m_arbiter->TakeChange())
        m_announceTimer->start();
    return may;
}

Standby::Beat THeartbeat::PeerBeat() const
{
    return m_arbiter ? m_arbiter->Peer() : Standby::Beat();
}

qint64 THeartbeat::PeerHeardAgoMs() const
{
    if (!m_arbiter || m_arbiter->PeerHeardAt() < 0)
        return -1;
    return Now() - m_arbiter->PeerHeardAt();
}

void THeartbeat::SetLinkUp(bool up)
{
    m_local.linkUp = up;
    if (m_arbiter)
        m_arbiter->SetLinkUp(up, Now());
}

void THeartbeat::SetFrames(int wholeFrames, int rounds)
{
    m_local.wholeFrames = static_cast<quint8>(std::clamp(wholeFrames, 0, 255));
    m_local.rounds = static_cast<quint8>(std::clamp(rounds, 0, 255));
}

void THeartbeat::SetClock(ClockSync::State state, const TClockOffset& offset)
{
    m_local.clockSync = static_cast<quint8>(state);
    m_local.offsetKnown = offset.measured;
    m_local.offsetUs = static_cast<qint64>(offset.offset * 1e6);
    m_local.offsetErrorUs = static_cast<qint64>(offset.error * 1e6);
}

void THeartbeat::Beat()
{
    if (!m_running)
        return;
    const qint64 now = Now();
    m_arbiter->Tick(now);
    if (++m_beatsSinceRetry >= RetryBeats) {
        m_beatsSinceRetry = 0;
        if (m_socket->state() != QAbstractSocket::BoundState)
            Bind();
        if (m_peerAddress.isNull())
            Resolve();
    }
    Standby::Beat beat = m_arbiter->NextBeat(now);
    beat.heardSession = m_filter->EchoSession();
    beat.heardCounter = m_filter->EchoCounter();
    beat.linkUp = m_local.linkUp;
    beat.wholeFrames = m_local.wholeFrames;
    beat.rounds = m_local.rounds;
    beat.clockSync = m_local.clockSync;
    beat.offsetKnown = m_local.offsetKnown;
    beat.offsetUs = m_local.offsetUs;
    beat.offsetErrorUs = m_local.offsetErrorUs;
    if (m_socket->state() == QAbstractSocket::BoundState && !m_peerAddress.isNull())
        m_socket->writeDatagram(Standby::Encode(beat, m_settings.Key), m_peerAddress, m_peerPort);
    if (m_arbiter->TakeChange())
        m_announceTimer->start();
    // a peer with another key is heard of at once, and then once a minute while it goes on
    if ((m_forged != m_toldForged || m_replayed != m_toldReplayed) &&
        (m_toldAt < 0 || now - m_toldAt >= DroppingEveryMs)) {
        const quint64 forged = m_forged - m_toldForged;
        const quint64 replayed = m_replayed - m_toldReplayed;
        m_toldForged = m_forged;
        m_toldReplayed = m_replayed;
        m_toldAt = now;
        emit Dropping(forged, replayed);
    }
}

void THeartbeat::Read()
{
    for (int i = 0; i < DatagramsPerPass; ++i) {
        if (!m_socket->hasPendingDatagrams())
            return;
        const QNetworkDatagram datagram = m_socket->receiveDatagram(Standby::BeatBytes + 1);
        if (!m_running)
            continue;
        const auto beat = Standby::Decode(datagram.data(), m_settings.Key);
        if (!beat) {
            ++m_forged;
            continue;
        }
        const qint64 now = Now();
        switch (m_filter->Take(*beat, now)) {
        case Standby::PeerFilter::Verdict::Replayed:
            ++m_replayed;
            break;
        case Standby::PeerFilter::Verdict::Unconfirmed:
            break;
        case Standby::PeerFilter::Verdict::Counted:
            m_arbiter->Heard(*beat, now);
            break;
        }
        if (m_arbiter->TakeChange())
            m_announceTimer->start();
    }
    if (m_socket->hasPendingDatagrams())
        m_drainTimer->start();
}

void THeartbeat::Announce()
{
    if (!m_running)
        return;
    // whoever hears it may run the event loop (a link's close): a change meanwhile is told after this one
    if (m_announcing) {
        m_announceTimer->start();
        return;
    }
    m_announcing = true;
    const auto done = qScopeGuard([this] { m_announcing = false; });
    emit RoleChanged(m_arbiter->role(), m_arbiter->Reason());
    // the peer hears of it at once, not at the next heartbeat
    m_beatTimer->start(static_cast<int>(m_timing.beatMs));
    Beat();
}
