// The failure handler and the logs.
#include "CorvaneClockUnit.h"

void TCorvaneClockForm::WriteToLog(const QString&, const QString&)
{
    // TODO(logs)
}

void TCorvaneClockForm::AppException(QObject* Sender, const QString& Message)
{
    // TODO(logs): log line; a failure inside must not stop the steps after it
    PortSetup();
    SerialPortWsDisconnect(Sender);
}

void WriteExitRecord()
{
    // TODO(logs)
}
