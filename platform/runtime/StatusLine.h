#pragma once

#include <QString>

// The program's life as plain lines on standard error (link status changes, the PC clock's state,
// failures), so a service manager's journal shows what the window would show.
namespace StatusLine {

// Writes one line, without colour or control characters, and flushes it.
void Write(const QString& text);

// From now on Qt's own warnings, information and debug messages are dropped (its critical and fatal
// ones still come through), so that without a window standard error carries the status lines alone:
// nothing a user could act on is lost. Left alone when QT_LOGGING_RULES asks Qt for its messages.
void QuietQtMessages();

} // namespace StatusLine
