// Start-up information on Linux and other Unix desktops: only the command line says "minimised".
#include "TrayIcon.h"

bool TCoolTrayIcon::StartMinimizedRequested(const QStringList& arguments)
{
    return arguments.contains(QStringLiteral("--minimized"));
}
