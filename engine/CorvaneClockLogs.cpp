// The failure handler and the logs: failures, the PC clock's state changes, program exits.
#include "CorvaneClockEngine.h"

#include "AnsiText.h"
#include "Clock.h"
#include "ExitProcs.h"
#include "Failure.h"
#include "LogStamp.h"
#include "StderrLine.h"

#include <QFile>

namespace {

// the stamp in front of every line of Exception.log (and of its message)
const QString LogLineStamp = QStringLiteral("yyyy/mm/dd hh:nn:ss ");
// the stamp of the exit record, which the status log shares
const QString ExitRecordStamp = QStringLiteral("mm/dd/yyyy hh:nn:ss");

// The log becomes NAME.1, replacing an older one, so a new one can begin. A log that cannot be renamed
// (held open elsewhere on Windows, a folder without rights) goes on growing: no line is dropped for it.
void StartNewLog(const QString& path)
{
    const QString previous = path + QStringLiteral(".1");
    QFile::remove(previous);
    QFile::rename(path, previous);
}

// Opens the log for appending (creating it when missing), writes one line with CR LF, flushes and
// closes it. A line that would take the log past its limit goes, whole, into a new one. A log that
// cannot be opened is skipped; a failure after opening is raised.
void AppendLine(const QString& path, const QString& line)
{
    const QByteArray bytes = AnsiText::Encode(line) + "\r\n";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    if (file.size() > 0 && file.size() + bytes.size() > LogLimitBytes) {
        file.close();
        StartNewLog(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            return;
    }
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString reason = file.errorString();
        file.close();
        throw EFailure(QStringLiteral("I/O error writing %1: %2").arg(path, reason));
    }
    file.close();
}

} // namespace

void TCorvaneClockEngine::WriteToLog(const QString& Name, const QString& Text)
{
    if (FWorkDir.isEmpty())
        return;
    const QString stamp = LogStamp::FormatDateTime(LogLineStamp, Clock::currentDateTime());
    AppendLine(FWorkDir + Name, stamp + Text);
}

void TCorvaneClockEngine::AppException(QObject* Sender, const QString& Message)
{
    // A failure inside the handler is dropped where it happens: the handler must neither call itself
    // nor give up before the link has been restarted.
    auto step = [](auto&& f) {
        try {
            f();
        } catch (const std::exception& e) {
            StderrLine::Write(QStringLiteral("Failure while handling a failure: ") +
                              QString::fromLocal8Bit(e.what()));
        } catch (...) {
            StderrLine::Write(QStringLiteral("Failure while handling a failure: unknown"));
        }
    };
    // the record first: what hears the signal (a message box, a watcher of standard error) finds it
    step([&] { WriteFailureRecord(Message); });
    step([&] { emit FailureTaken(Message); });
    step([&] { MonitorFailure(0, Message); });
    step([&] { PortSetup(); });
    step([&] { SerialPortWsDisconnect(Sender); });
}

void TCorvaneClockEngine::WriteFailureRecord(const QString& Message)
{
    const QString text = LogStamp::FormatDateTime(LogLineStamp, Clock::currentDateTime()) + Message;
    WriteToLog(QStringLiteral("Exception.log"), text);
}

void TCorvaneClockEngine::LogFailure(const QString& Message)
{
    WriteFailureRecord(Message);
    emit FailureTaken(Message);
}

void TCorvaneClockEngine::WriteSyncRecord(const QString& Text)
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

void WriteFaultRecord(const QString& Description)
{
    StderrLine::Write(QStringLiteral("Failure: ") + Description);
    if (ExitLogDirectory.isEmpty())
        return;
    const QString taken = LogStamp::FormatDateTime(LogLineStamp, Clock::currentDateTime());
    AppendLine(ExitLogDirectory + QStringLiteral("Exception.log"),
               LogStamp::FormatDateTime(LogLineStamp, Clock::currentDateTime()) + taken + Description);
}
