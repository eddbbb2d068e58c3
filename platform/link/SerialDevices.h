#pragma once

#include <QList>
#include <QString>

// Which device a port number names, and whether it is present.
namespace SerialDevices {

// The folder whose links COM1..COM50 map port numbers to devices (Linux).
void SetPortsDirectory(const QString& dir);
QString PortsDirectory();
// The device for port n: "\\.\COMn" on Windows; elsewhere the target of the link COMn in the ports
// folder when it exists, else /dev/ttyS<n-1>.
QString DeviceName(int n);
// The port numbers present, ascending, only 1 to 50. Taken from the system's list of serial devices,
// which leaves out device nodes without hardware behind them; on Linux a COMn link of the ports folder
// counts when its target is a device. No device is opened, so no line is raised, and a device that is
// held open or closed to this user is present.
QList<int> PresentPorts();
bool PortPresent(int n);
// The number of a port named as the port list names it ("COM" and 1 to 50, in any letter case), or 0.
int PortNumber(const QString& name);
// The devices this program holds open count as present whatever the system's list makes of them (Qt
// checks a legacy UART by opening it, which a device held exclusively refuses).
void SetHeldHere(const QString& device, bool held);
bool HeldHere(const QString& device);

// Why a device that exists refused to be opened.
enum class Refusal
{
    InUse,
    NotPermitted
};
// For a device whose open was refused for lack of access: held by another opener, or closed to this
// user.
Refusal RefusalOf(const QString& device);
// For a device closed to this user: what would open it to him ("join the group ..."), or empty.
QString AccessHint(const QString& device);

} // namespace SerialDevices
