// Start-up information on Windows: a shortcut set to run minimised starts the program with the show
// command SW_SHOWMINNOACTIVE. (Qt's own tray icon re-adds itself when the shell announces a new taskbar
// with the registered message "TaskbarCreated", so nothing is needed here for that.)
#include "TrayIcon.h"

#include <windows.h>

bool TCoolTrayIcon::StartMinimizedRequested(const QStringList& arguments)
{
    if (arguments.contains(QStringLiteral("--minimized")))
        return true;
    STARTUPINFOW info{};
    info.cb = sizeof(info);
    GetStartupInfoW(&info);
    return (info.dwFlags & STARTF_USESHOWWINDOW) && info.wShowWindow == SW_SHOWMINNOACTIVE;
}
