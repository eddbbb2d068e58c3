#pragma once

#include <QString>

// The program's life as plain lines on standard error (link status changes, the PC clock's state,
// failures), so a service manager's journal shows what the window would show.
namespace StderrLine {

// Writes one line, without colour or control characters, and flushes it.
void Write(const QString& text);

} // namespace StderrLine
