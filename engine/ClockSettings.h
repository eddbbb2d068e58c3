#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

// The baud rates a serial link offers, in the order of the settings file's "Baud" positions.
QStringList BaudRates();

// "[Data]" and "[Status]" of the settings file as they are stored, each missing or unreadable key with
// its default.
struct TStoredSettings
{
    int32_t Mode = 0; // link kind: 0 serial port, 1 network
    QString Port;     // the serial port's name as saved ("COM3")
    int32_t Baud = 7; // position in BaudRates(); outside it, none
    QString IP;       // the device server's address
    QString Socket;   // its TCP port, a number or a service name
    bool Raw = false; // raw TCP rather than Telnet
    bool Debug = false;
    bool AlignToSecond = false;
    QString Listen; // "[Status] Listen": where the monitoring server listens; empty, nowhere
};

// The link as the set-up takes it: what the window's controls hold, or what a start without a window
// makes of the stored settings. Texts are taken as typed; empty Port or Baud means none selected.
struct TLinkSettings
{
    int32_t Mode = 0;
    QString Port; // the selected serial port's name as listed ("COM3")
    // the port the settings file names; with none selected, the serial link waits for it to appear
    QString SavedPort;
    QString Baud; // the selected baud rate's text ("9600")
    QString IP;
    QString Socket;
    bool Raw = false;

    // What the controls would hold after loading the stored settings with these serial ports present:
    // the saved port selected when listed (its letter case aside), the baud rate when its position is
    // in the list.
    static TLinkSettings FromStored(const TStoredSettings& stored, const QStringList& ports);
};

// Reads "[Data]" and "[Status]" of the settings file at path; reading never fails.
TStoredSettings ReadStoredSettings(const QString& path);

// Why the settings file at path holds no settings to read, whatever its keys: it does not exist, cannot
// be read (see TIniFile::Unreadable), is empty, or is not 8-bit text (UTF-16); one sentence beginning
// "the settings file". Empty when it can be read.
QString SettingsFileProblem(const QString& path);
