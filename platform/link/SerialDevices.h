#pragma once

#include <QString>

// Which device a port number names, and whether it is present.
namespace SerialDevices {

// The folder whose links COM1..COM50 map port numbers to devices (Linux).
void SetPortsDirectory(const QString& dir);
QString PortsDirectory();
// The device for port n: "\\.\COMn" on Windows; elsewhere the target of the link COMn in the ports
// folder when it exists, else /dev/ttyS<n-1>.
QString DeviceName(int n);
// Present when the device opens exclusively or exists but is held open (or, on Linux, may not be
// opened by this user); only 1 to 50.
bool PortPresent(int n);

// Why a device that exists refused to be opened.
enum class Refusal
{
    InUse,
    NotPermitted
};
// For a device whose open was refused for lack of access: held by another opener, or closed to this
// user.
Refusal RefusalOf(const QString& device);

} // namespace SerialDevices
