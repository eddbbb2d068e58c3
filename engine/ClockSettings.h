#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

// The baud rates a serial link offers, in the order of the settings file's "Baud" positions.
QStringList BaudRates();

// The position in BaudRates() that a stored "Baud" stands for: a position (0 to 7), as a save writes it,
// or one of the rates itself, as a hand-written "Baud=4800" means it; -1 for anything else.
int BaudPosition(int32_t stored);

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
    // the saved port selected when listed (its letter case aside), the baud rate when its position (or
    // the rate itself) is in the list.
    static TLinkSettings FromStored(const TStoredSettings& stored, const QStringList& ports);

    bool operator==(const TLinkSettings&) const = default;
};

// Reads "[Data]" and "[Status]" of the settings file at path; reading never fails.
TStoredSettings ReadStoredSettings(const QString& path);

// Why the settings file at path holds no settings to read, whatever its keys: it does not exist, cannot
// be read (see TIniFile::Unreadable), is empty, or is not 8-bit text (UTF-16); one sentence beginning
// "the settings file". Empty when it can be read.
QString SettingsFileProblem(const QString& path);

// Why the settings file at path gives a start nothing to go on, before any link is looked at: it holds
// nothing to read (SettingsFileProblem), its link kind is no number, or a value present cannot serve the
// link kind it names (a serial link's "Baud" that is neither a position nor a rate of the list, -1 for
// none selected aside; a network link's "Socket" that is neither a TCP port number nor a TCP service
// name the system knows). Empty otherwise.
QString StoredProblem(const QString& path);

// Why the settings read from the file at path, with the link the set-up takes from them, cannot start
// a link: StoredProblem, then the missing or wrong key of the link kind. Empty when the set-up would arm
// the connect. workDir is the data folder, whose ports/COMn maps a serial port on Linux.
QString LinkProblem(const QString& path, const QString& workDir, const TStoredSettings& stored,
                    const TLinkSettings& link);

// The settings file at path read as a start without a window reads it, with the serial ports present:
// what is stored, the link the set-up takes from it, and LinkProblem's answer.
struct TSettingsReading
{
    TStoredSettings Stored;
    TLinkSettings Link;
    QString Problem;
};
TSettingsReading ReadLinkSettings(const QString& path, const QString& workDir);

// The link these settings make, for a line that tells it: "the device server 10.0.0.5, TCP port 2001,
// Telnet" or "the serial port COM3 at 9600 baud".
QString LinkDescription(const TLinkSettings& link);

// The serial ports present, as the port list names them ("COM3").
QStringList PresentPortNames();
