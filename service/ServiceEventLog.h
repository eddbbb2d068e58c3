#pragma once

#include <QString>

// The service's life in the system's own log as well: on Windows the Application log under the source
// "Corvane Clock", whose texts are the program's message table (ServiceMessages.mc); elsewhere the
// journal already has every line of standard error, and nothing is written.
namespace ServiceEventLog {

// The source's name, as registered with the log.
inline QString SourceName()
{
    return QStringLiteral("Corvane Clock");
}

enum class Event
{
    Started,    // the data directory
    Stopped,    // the exit code
    LinkUp,     // the link, as its settings name it
    LinkDown,   // the link status shown
    Failure,    // the failure's message
    ClockOff,   // the PC clock's offset past the limit, as the crossing's line says it
    ClockRight, // back within the limit
};

// Writes one entry; the text fills the entry's message. Nothing happens before Open or after Close.
void Open();
void Write(Event event, const QString& text);
void Close();

} // namespace ServiceEventLog
