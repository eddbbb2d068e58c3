#pragma once

#include "ClockOffset.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <cstdint>

// The baud rates a serial link offers, in the order of the settings file's "Baud" positions.
QStringList BaudRates();

// The link's keys of "[Data]", as the settings file names them.
QStringList LinkKeys();

// The link a clock line runs, typed: read from the settings file, taken from the window's controls, or
// changed by a set or a reload; judged by one set of rules (JudgeLink) and written as a save writes it
// (LinkTexts).
struct TLinkSettings
{
    int32_t Kind = 0;        // 0 serial port, 1 network; any other opens nothing
    int32_t PortNumber = 0;  // the serial port COMn; 0, none
    bool PortListed = false; // it was present when the settings were taken; otherwise the link waits for it
    int32_t Baud = 9600; // the serial port's rate, one of BaudRates(); 0, none chosen: the port keeps its own
    QString Host;        // the device server's address, as given
    QString Service;     // its TCP port: a number or a TCP service name, as given
    bool Telnet = true;  // Telnet rather than raw TCP

    bool operator==(const TLinkSettings&) const = default;
};

// Whether the two open the same link: the same kind, and the same values of the keys that kind uses (a
// rate is no matter to a network link).
bool SameLink(const TLinkSettings& a, const TLinkSettings& b);

// The link's keys as the file holds them (a key left out is missing), or as a set names them.
using TLinkTexts = QMap<QString, QString>;

// The link the texts name, with these serial ports present, and why it cannot start (empty when it can):
// the first key present whose value cannot serve the link kind it names ("[Data] Baud=4801 is neither
// ..."), else the key the kind needs that is missing, or a kind that is none. workDir is the data folder,
// whose ports/COMn maps a serial port on Linux.
struct TLinkReading
{
    TLinkSettings Link;
    QString Problem;
    // the problem is a value present but unusable, which no start gets past (rather than a missing key)
    bool ValueProblem = false;
};
TLinkReading JudgeLink(const TLinkTexts& texts, const QStringList& ports, const QString& workDir);

// The texts a save writes for the link: the kind, the port as COMn (empty for none), the rate's position
// in BaudRates() (-1, none chosen), the address and TCP port as given, 0 or 1 for raw TCP.
TLinkTexts LinkTexts(const TLinkSettings& link);

// The link's keys of the settings file at path; reading never fails.
TLinkTexts ReadLinkTexts(const QString& path);
// Writes each key's line as a save does, every other line of the file kept. Throws EFailure when the
// file cannot take it.
void WriteLinkTexts(const QString& path, const TLinkTexts& texts);

// The keys of "[Time]": the plant's NTP servers ("HOST[:PORT],..."), and the offset in seconds past which
// the PC clock, and so the clocks, is off. Never written by a save.
QStringList TimeKeys();

// What "[Time]" holds, and why a value present cannot serve (empty when it can): the first of a server
// list that is none, or a limit that is no number of seconds above 0.
struct TTimeReading
{
    QStringList Servers; // none asks nothing
    double MaxOffset = ClockOffset::DefaultLimit;
    QString Problem;
};
TTimeReading JudgeTime(const QString& servers, const QString& maxOffset);
// "[Time]"'s keys of the settings file at path, as ReadLinkTexts reads "[Data]"'s; and written as
// WriteLinkTexts writes them.
TLinkTexts ReadTimeTexts(const QString& path);
void WriteTimeTexts(const QString& path, const TLinkTexts& texts);

// "[Standby]": two PCs on one clock line. Empty, the line has one PC and nothing changes.
struct TStandbySettings
{
    QString Listen;         // "ADDRESS:PORT" where this PC hears its peer (UDP)
    QString Peer;           // "HOST:PORT" where the peer listens
    QByteArray Key;         // the shared secret, 16 characters at least
    bool Preferred = false; // this one goes first when both start together

    bool Enabled() const { return !Listen.isEmpty() || !Peer.isEmpty() || !Key.isEmpty(); }
    bool operator==(const TStandbySettings&) const = default;
};

// The keys of "[Standby]", never written by a save.
QStringList StandbyKeys();

// "[Standby]" judged: the settings, and why they cannot serve (empty when they can; one sentence naming
// the key). Listen is an address of this PC with a port, Peer a host with a port, Key 16 characters at
// least and on one line; all three or none.
struct TStandbyReading
{
    TStandbySettings Settings;
    QString Problem;
};
TStandbyReading JudgeStandby(const QString& listen, const QString& peer, const QString& key,
                             const QString& preferred);
// "HOST:PORT" or "[v6]:PORT" split; false when it is not one (a port 1 to 65535 is needed)
bool SplitHostPort(const QString& text, QString* host, quint16* port);
// "[Standby]"'s keys of the settings file at path, as ReadLinkTexts reads "[Data]"'s.
TLinkTexts ReadStandbyTexts(const QString& path);

// Why the settings file at path holds no settings to read, whatever its keys: it does not exist, cannot
// be read (see TIniFile::Unreadable), is empty, or is not 8-bit text (UTF-16); one sentence beginning
// "the settings file". Empty when it can be read.
QString SettingsFileProblem(const QString& path);

// "[Data]", "[Status]", "[Time]" and "[Standby]" of the settings file at path, as a start reads them: the
// link judged with the serial ports present, and what the clock line alone uses. Problem is
// SettingsFileProblem, else the link's value problem, else "[Time]"'s, else "[Standby]"'s, else the
// link's missing key (JudgeLink, JudgeTime, JudgeStandby).
struct TSettingsReading
{
    TLinkSettings Link;
    QString Problem;
    // nothing to read, or a value present but unusable: no start gets past it, not even to wait for a port
    bool ValueProblem = false;
    bool Debug = false;
    bool AlignToSecond = false;
    QString Listen;          // "[Status] Listen": where the monitoring server listens; empty, nowhere
    QStringList TimeServers; // "[Time]"
    double MaxOffset = ClockOffset::DefaultLimit;
    TStandbySettings Standby; // "[Standby]"
};
TSettingsReading ReadSettings(const QString& path, const QString& workDir, const QStringList& ports);

// The link these settings make, for a line that tells it: "the device server 10.0.0.5, TCP port 2001,
// Telnet" or "the serial port COM3 at 9600 baud".
QString LinkDescription(const TLinkSettings& link);

// The serial ports present, as the port list names them ("COM3").
QStringList PresentPortNames();
