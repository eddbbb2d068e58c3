// The standby pair: which of two PCs on one line opens its link and sends.
#include "CorvaneClockEngine.h"

#include <QFileInfo>

void TCorvaneClockEngine::StartStandby()
{
    // beside another program that feeds the line, that one is the one of the pair
    if (!FStandby.Enabled() || LinkHeld())
        return;
    // the time shown keeps running while the peer feeds the clocks, as it would on the clocks themselves
    FTickWhileDown = true;
    // a PC that comes back while its peer holds the line stays silent: it listens first
    FStandbyCaption = QStringLiteral("Standby: listening for %1").arg(FStandby.Peer);
    QString why;
    Heartbeat->Start(FStandby, Standby::Timing(), &why);
    WriteSyncRecord(QStringLiteral("Standby: listening for %1 before taking the line").arg(FStandby.Peer));
    if (!why.isEmpty())
        LogFailure(QStringLiteral("Standby: %1; the peer is not heard until it can").arg(why));
#ifndef Q_OS_WIN
    // whoever reads the key can tell the peer to let the line go; Windows reports no such bits here
    const QFileInfo file(FIniFileName);
    if (file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)) {
        const QString line =
            QStringLiteral("Standby: %1 holds the pair's key, and other users of this PC may "
                           "read it (chmod 600 it)")
                .arg(FIniFileName);
        WriteSyncRecord(line);
        emit StandbyChanged(line);
    }
#endif
}

Standby::Role TCorvaneClockEngine::StandbyRole() const
{
    return Heartbeat->Running() ? Heartbeat->Role() : Standby::Role::Holding;
}

void TCorvaneClockEngine::HeartbeatDropping(QObject*, quint64 forged, quint64 replayed)
{
    QStringList parts;
    if (forged > 0)
        parts
            << QStringLiteral("%1 not signed with the pair's key (is Key the same on both PCs?)").arg(forged);
    if (replayed > 0)
        parts << QStringLiteral("%1 recorded before or sent again").arg(replayed);
    const QString line = QStringLiteral("Standby: heartbeats dropped since the last such line: %1")
                             .arg(parts.join(QStringLiteral(", ")));
    WriteSyncRecord(line);
    emit StandbyChanged(line);
}

bool TCorvaneClockEngine::MayWrite()
{
    return !Heartbeat->Running() || Heartbeat->MaySend();
}

void TCorvaneClockEngine::DropLink()
{
    if (FLinkUp)
        MonitorLinkDown();
    FLinkUp = false;
    if (!FTickWhileDown)
        SetClockTimer->SetEnabled(false);
    CharSendTimer->SetEnabled(false);
    FAppliedInterval = 0;
    SerialPortConnect->SetEnabled(false);
    SerialPortDisconnect->SetEnabled(false);
    PortSetup();
}

void TCorvaneClockEngine::HeartbeatRoleChanged(QObject*, Standby::Role role, const QString& reason)
{
    const QString peer = Heartbeat->PeerName();
    QString line;
    switch (role) {
    case Standby::Role::Holding:
        FStandbyCaption.clear();
        line = QStringLiteral("Standby: this PC feeds the clocks (%1)").arg(reason);
        break;
    case Standby::Role::Standby:
        FStandbyCaption = QStringLiteral("Standby: %1 feeds the clocks").arg(peer);
        line = QStringLiteral("Standby: %1 feeds the clocks (%2)").arg(peer, reason);
        break;
    case Standby::Role::Listening:
        FStandbyCaption = QStringLiteral("Standby: listening for %1").arg(peer);
        line = QStringLiteral("Standby: listening for %1 (%2)").arg(peer, reason);
        break;
    case Standby::Role::Released:
        FStandbyCaption = QStringLiteral("Standby: the line let go to %1").arg(peer);
        line = QStringLiteral("Standby: the line let go to %1 (%2)").arg(peer, reason);
        break;
    case Standby::Role::Resuming:
        FStandbyCaption = QStringLiteral("Standby: held up; waiting to hear %1").arg(peer);
        line = QStringLiteral("Standby: held up; sending nothing until %1 is heard (%2)").arg(peer, reason);
        break;
    }
    WriteSyncRecord(line);
    WriteFailureRecord(line);
    emit StandbyChanged(line);
    if (role == Standby::Role::Resuming) {
        // the link stays as it is, silent, and is not opened again meanwhile
        ShowLinkStatus(FStandbyCaption);
        return;
    }
    if (role != Standby::Role::Holding) {
        DropLink();
        return;
    }
    // back from a hold-up with the link still up: on at once
    if (FLinkUp && SerialPort->Open()) {
        ShowLinkStatus(QStringLiteral("Connect"));
        return;
    }
    // taken over: connected at once, not after the connect delay
    SerialPortDisconnect->SetEnabled(false);
    PortSetup();
    if (SerialPortConnect->Enabled())
        SerialPortConnectTimer(SerialPortConnect);
}
