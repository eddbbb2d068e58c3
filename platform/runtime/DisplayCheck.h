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
