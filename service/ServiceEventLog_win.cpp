// Entries in the Application log, their texts in the program's own message table.
#include "ServiceEventLog.h"

#include <mutex>

#include <windows.h>

#include "ServiceMessages.h"

namespace ServiceEventLog {
namespace {

std::mutex g_lock;
HANDLE g_source = nullptr;

struct Entry
{
    DWORD id;
    WORD type;
};

Entry EntryFor(Event event)
{
    switch (event) {
    case Event::Started:
        return {MSG_SERVICE_STARTED, EVENTLOG_INFORMATION_TYPE};
    case Event::Stopped:
        return {MSG_SERVICE_STOPPED, EVENTLOG_INFORMATION_TYPE};
    case Event::LinkUp:
        return {MSG_LINK_UP, EVENTLOG_INFORMATION_TYPE};
    case Event::LinkDown:
        return {MSG_LINK_DOWN, EVENTLOG_WARNING_TYPE};
    case Event::ClockOff:
        return {MSG_CLOCK_OFF, EVENTLOG_WARNING_TYPE};
    case Event::ClockRight:
        return {MSG_CLOCK_RIGHT, EVENTLOG_INFORMATION_TYPE};
    case Event::Failure:
        break;
    }
    return {MSG_FAILURE, EVENTLOG_ERROR_TYPE};
}

} // namespace

void Open()
{
    const std::lock_guard<std::mutex> hold(g_lock);
    if (!g_source)
        g_source = ::RegisterEventSourceW(nullptr, reinterpret_cast<LPCWSTR>(SourceName().utf16()));
}

// Called from the application's thread and from the service manager's and the watchdog's, hence the
// lock. An entry that cannot be written is dropped: the logs in the data directory have it too.
void Write(Event event, const QString& text)
{
    const std::lock_guard<std::mutex> hold(g_lock);
    if (!g_source)
        return;
    const Entry entry = EntryFor(event);
    // every entry's text ends with its own full stop, so the insertion brings none
    QString trimmed = text.trimmed();
    while (trimmed.endsWith(QLatin1Char('.')))
        trimmed.chop(1);
    const std::wstring insert = trimmed.toStdWString();
    LPCWSTR strings[1] = {insert.c_str()};
    ::ReportEventW(g_source, entry.type, 0, entry.id, nullptr, 1, 0, strings, nullptr);
}

void Close()
{
    const std::lock_guard<std::mutex> hold(g_lock);
    if (g_source)
        ::DeregisterEventSource(g_source);
    g_source = nullptr;
}

} // namespace ServiceEventLog
