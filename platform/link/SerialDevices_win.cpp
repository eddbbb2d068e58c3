#include "SerialDevices.h"

#include <windows.h>

#include <string>

namespace SerialDevices {

QString DeviceName(int n)
{
    // the device namespace reaches port numbers above 9 too
    return QStringLiteral("\\\\.\\COM%1").arg(n);
}

bool PortPresent(int n)
{
    if (n < 1 || n > 50)
        return false;
    const std::wstring path = DeviceName(n).toStdWString();
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return ::GetLastError() == ERROR_ACCESS_DENIED; // there, but held open
    ::CloseHandle(h);
    return true;
}

Refusal RefusalOf(const QString&)
{
    // a serial device that exists refuses a second opener with "access denied"
    return Refusal::InUse;
}

} // namespace SerialDevices
