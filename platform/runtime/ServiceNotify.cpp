#include "ServiceNotify.h"

namespace ServiceNotify {
namespace {

// the summary last sent, so an unchanged one is not sent again
QString& LastStatus()
{
    static QString last;
    return last;
}

} // namespace

bool Listening()
{
    // read at the first use: the environment a manager gave the process does not change
    static const bool listening = ReadListening();
    return listening;
}

std::chrono::microseconds WatchdogInterval()
{
    static const std::chrono::microseconds interval =
        Listening() ? ReadWatchdogInterval() : std::chrono::microseconds(0);
    return interval;
}

void Ready()
{
    if (Listening())
        Send("READY=1");
}

void Status(const QString& summary)
{
    if (!Listening() || summary == LastStatus())
        return;
    LastStatus() = summary;
    QByteArray line = summary.toUtf8();
    // one line: a line break would end the message's field
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            c = ' ';
    }
    Send("STATUS=" + line);
}

void Alive()
{
    if (WatchdogInterval().count() > 0)
        Send("WATCHDOG=1");
}

void Reloading()
{
    if (Listening())
        Send("RELOADING=1");
}

void Stopping()
{
    if (Listening())
        Send("STOPPING=1");
}

} // namespace ServiceNotify
