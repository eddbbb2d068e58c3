#pragma once

#include <QtGlobal>

// Whether a GUI can start: on Linux and the BSDs Qt needs an X11 or Wayland display, or a platform
// plugin named explicitly (offscreen for tests); without one it aborts, so the programs ask first.
inline bool DisplayAvailable()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    return qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY") ||
           qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
#else
    return true;
#endif
}

// Whether the program was started with a standard output to write to: on Windows a program with a
// window has one only when its starter gave it one (a redirection, a pipe, Wine's terminal), and
// --help and --version then print there instead of in a message box.
#ifdef Q_OS_WIN
bool StandardOutputAvailable();
#else
inline bool StandardOutputAvailable()
{
    return true;
}
#endif
