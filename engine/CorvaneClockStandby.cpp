// The standby pair: which of two PCs on one line opens its link and sends.
#include "CorvaneClockEngine.h"

Standby::Role TCorvaneClockEngine::StandbyRole() const
{
    return Heartbeat->Running() ? Heartbeat->Role() : Standby::Role::Holding;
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
    }
    WriteSyncRecord(line);
    WriteFailureRecord(line);
    emit StandbyChanged(line);
    if (role != Standby::Role::Holding) {
        DropLink();
        return;
    }
    // taken over: connected at once, not after the connect delay
    PortSetup();
    if (SerialPortConnect->Enabled())
        SerialPortConnectTimer(SerialPortConnect);
}
