// The failure handler and the logs: failures, the PC clock's state changes, program exits.
#include "CorvaneClockUnit.h"

#include "AnsiText.h"
#include "Clock.h"
#include "ExitProcs.h"
#include "Failure.h"
#include "LogStamp.h"
#include "StatusLine.h"

#include <QFile>

namespace {

// the stamp in front of every line of Exception.log (and of its message)
const QString LogLineStamp = QStringLiteral("yyyy/mm/dd hh:nn:ss ");
// the stamp of the exit record, which the status log shares
const QString ExitRecordStamp = QStringLiteral("mm/dd/yyyy hh:nn:ss");

// Opens the log for appending (creating it when missing), writes one line with CR LF, flushes and
// closes it. A log that cannot be opened is skipped; a failure after opening is raised.
void AppendLine(const QString& path, const QString& line)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    const QByteArray bytes = AnsiText::Encode(line) + "\r\n";
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString reason = file.errorString();
        file.close();
        throw EFailure(QStringLiteral("I/O error writing %1: %2").arg(path, reason));
    }
    file.close();
}

} // namespace

void TCorvaneClockForm::WriteToLog(const QString& Name, const QString& Text)
{
    if (FWorkDir.isEmpty())
        return;
    const QString stamp = LogStamp::FormatDateTime(LogLineStamp, Clock::currentDateTime());
    AppendLine(FWorkDir + Name, stamp + Text);
}

void TCorvaneClockForm::AppException(QObject* Sender, const QString& Message)
{
    // A failure inside the handler is dropped where it happens: the handler must neither call itself
    // nor give up before the link has been restarted.
    auto step = [](auto&& f) {
        try {
            f();
        } catch (const std::exception& e) {
            qWarning("failure while handling a failure: %s", e.what());
        } catch (...) {
            qWarning("unknown failure while handling a failure");
        }
    };
    step([&] { StatusLine::Write(QStringLiteral("Failure: ") + Message); });
    step([&] {
        const QString text = LogStamp::FormatDateTime(LogLineStamp, Clock::currentDateTime()) + Message;
        WriteToLog(QStringLiteral("Exception.log"), text);
    });
    step([&] { PortSetup(); });
    step([&] { SerialPortWsDisconnect(Sender); });
}

void TCorvaneClockForm::WriteStatusRecord(const QString& Text)
{
    if (FWorkDir.isEmpty())
        return;
    const QString stamp = LogStamp::FormatDateTime(ExitRecordStamp, Clock::currentDateTime());
    AppendLine(FWorkDir + QStringLiteral("Status.log"), stamp + QLatin1Char(' ') + Text);
}

void WriteExitRecord()
{
    if (ExitLogDirectory.isEmpty())
        return;
    const QString stamp = LogStamp::FormatDateTime(ExitRecordStamp, Clock::currentDateTime());
    AppendLine(ExitLogDirectory + QStringLiteral("PGMOPS.LOG"),
               stamp + QStringLiteral(" Program Exit (%1)").arg(ExitProcs::ExitCode()));
}
