// The clock line's part of the settings file, and what a start without a window makes of it.
#include "ClockSettings.h"

#include "IniFile.h"
#include "IntegerText.h"
#include "SerialDevices.h"
#include "SocketErrors.h"
#include "TextUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {
const QString Data = QStringLiteral("Data");

// The "[Data] Mode" text as the file holds it.
QString ModeText(const QString& path)
{
    return TIniFile(path).ReadString(Data, QStringLiteral("Mode"), QString());
}

// A value present that cannot serve the link kind it names; missing values are the set-up's to name.
QString StoredValueProblem(const TIniFile& ini)
{
    const int mode = ini.ReadInteger(Data, QStringLiteral("Mode"), 0);
    if (mode == 0) {
        const QString baud = ini.ReadString(Data, QStringLiteral("Baud"), QString());
        const IntegerText::Reading n = IntegerText::Read(baud, IntegerText::Rules::Profile);
        if (!baud.isEmpty() && (!n.ok() || (n.value != -1 && BaudPosition(n.value) < 0)))
            return QStringLiteral("[Data] Baud=%1 is neither a position in the baud-rate list (0 to %2) nor "
                                  "one of its rates (%3)")
                .arg(baud)
                .arg(BaudRates().size() - 1)
                .arg(BaudRates().join(QStringLiteral(", ")));
    } else if (mode == 1) {
        const QString socket = ini.ReadString(Data, QStringLiteral("Socket"), QString());
        if (!socket.trimmed().isEmpty() && SocketErrors::TcpPort(socket) == 0)
            return QStringLiteral("[Data] Socket=%1 is neither a TCP port number (1 to 65535) nor a TCP "
                                  "service name this system knows")
                .arg(socket);
        // read as a number, any other text would quietly be Telnet
        const QString raw = ini.ReadString(Data, QStringLiteral("Raw"), QString());
        if (!raw.isEmpty() && !IntegerText::Read(raw, IntegerText::Rules::Profile).ok())
            return QStringLiteral("[Data] Raw=%1 is neither 0 (Telnet) nor 1 (raw TCP)").arg(raw);
    }
    return QString();
}

// Why the serial port the file names is none of the list's, and how a port is named.
QString PortNameProblem(const QString& port, const QString& workDir)
{
    // the settings file is shared with Windows, and the window's port list and its save write COMn: a
    // port has that one name on both systems, mapped to a device by a link on Linux
#ifdef Q_OS_WIN
    Q_UNUSED(workDir);
    const QString naming = QStringLiteral("ports are named COM1 to COM50");
#else
    QString naming = QStringLiteral("ports are named COM1 to COM50, COMn being the device that the link "
                                    "ports/COMn in %1 points to, else /dev/ttyS<n-1>")
                         .arg(QDir::toNativeSeparators(workDir));
    for (int n = 1; n <= 50; ++n) {
        if (SerialDevices::DeviceName(n) == port) {
            naming += QStringLiteral("; this device is COM%1").arg(n);
            break;
        }
    }
#endif
    static const QRegularExpression comName(QStringLiteral("^COM[0-9]+$"),
                                            QRegularExpression::CaseInsensitiveOption);
    if (comName.match(port).hasMatch())
        return QStringLiteral("the serial port [Data] Port=%1 is not present: %2").arg(port, naming);
    return QStringLiteral("the serial port [Data] Port=%1 is not a port name: %2").arg(port, naming);
}

} // namespace

QStringList BaudRates()
{
    return {QStringLiteral("75"),   QStringLiteral("150"),  QStringLiteral("300"),  QStringLiteral("600"),
            QStringLiteral("1200"), QStringLiteral("2400"), QStringLiteral("4800"), QStringLiteral("9600")};
}

int BaudPosition(int32_t stored)
{
    const QStringList rates = BaudRates();
    if (stored >= 0 && stored < rates.size())
        return stored;
    return int(rates.indexOf(QString::number(stored)));
}

TStoredSettings ReadStoredSettings(const QString& path)
{
    const TIniFile ini(path);
    TStoredSettings s;
    s.Mode = ini.ReadInteger(Data, QStringLiteral("Mode"), 0);
    s.Port = ini.ReadString(Data, QStringLiteral("Port"), QString());
    s.Baud = ini.ReadInteger(Data, QStringLiteral("Baud"), 7);
    s.IP = ini.ReadString(Data, QStringLiteral("IP"), QString());
    s.Socket = ini.ReadString(Data, QStringLiteral("Socket"), QString());
    s.Raw = ini.ReadBool(Data, QStringLiteral("Raw"), false);
    s.Debug = ini.ReadBool(Data, QStringLiteral("Debug"), false);
    // read for the file's sake only: the pacing interval stays at its fixed value
    (void)ini.ReadInteger(Data, QStringLiteral("CharSendInterval"), 0);
    // never written by a save: a file without it keeps the pacing timer's own phase
    s.AlignToSecond = ini.ReadBool(Data, QStringLiteral("AlignToSecond"), false);
    // never written by a save; the command line's address takes its place
    s.Listen = ini.ReadString(QStringLiteral("Status"), QStringLiteral("Listen"), QString());
    return s;
}

QString SettingsFileProblem(const QString& path)
{
    if (!QFileInfo::exists(path))
        return QStringLiteral("the settings file does not exist");
    const QString unreadable = TIniFile(path).Unreadable();
    if (!unreadable.isEmpty())
        return QStringLiteral("the settings file ") + unreadable;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("the settings file cannot be read: ") + file.errorString();
    const QByteArray data = file.read(TIniFile::MaxBytes);
    if (data.isEmpty())
        return QStringLiteral("the settings file is empty");
    // what Notepad saves as "Unicode": the profile is read byte by byte, so no name in it would match
    if (data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF"))
        return QStringLiteral("the settings file is UTF-16 text, which is not read; save it as 8-bit text "
                              "(ANSI or UTF-8)");
    if (data.contains('\0'))
        return QStringLiteral("the settings file holds NUL bytes, which 8-bit text does not (UTF-16 "
                              "without a byte-order mark?)");
    return QString();
}

TLinkSettings TLinkSettings::FromStored(const TStoredSettings& stored, const QStringList& ports)
{
    TLinkSettings s;
    s.Mode = stored.Mode;
    s.SavedPort = stored.Port;
    // an empty name selects nothing
    if (!stored.Port.isEmpty()) {
        for (const QString& port : ports) {
            if (port.compare(stored.Port, Qt::CaseInsensitive) == 0) {
                s.Port = port;
                break;
            }
        }
    }
    if (const int position = BaudPosition(stored.Baud); position >= 0)
        s.Baud = BaudRates().at(position);
    s.IP = stored.IP;
    s.Socket = stored.Socket;
    s.Raw = stored.Raw;
    return s;
}

QString StoredProblem(const QString& path)
{
    const QString unreadable = SettingsFileProblem(path);
    if (!unreadable.isEmpty())
        return unreadable;
    // a kind that is no number reads as the serial port, whose missing name would then be blamed
    const TIniFile ini(path);
    const QString mode = ini.ReadString(Data, QStringLiteral("Mode"), QString());
    if (!mode.isEmpty() && !IntegerText::Read(mode, IntegerText::Rules::Profile).ok())
        return QStringLiteral("[Data] Mode=%1 is not a number (0 = serial port, 1 = network)").arg(mode);
    return StoredValueProblem(ini);
}

QString LinkProblem(const QString& path, const QString& workDir, const TStoredSettings& stored,
                    const TLinkSettings& link)
{
    const QString problem = StoredProblem(path);
    if (!problem.isEmpty())
        return problem;
    if (link.Mode == 0) {
        if (stored.Port.isEmpty())
            return QStringLiteral("no serial port: [Data] Port is missing or empty");
        // a port of the list's names that is not present yet is waited for
        if (link.Port.isEmpty() && SerialDevices::PortNumber(stored.Port) == 0)
            return PortNameProblem(stored.Port, workDir);
    } else if (link.Mode == 1) {
        if (TrimControl(link.IP).isEmpty())
            return QStringLiteral("no device-server address: [Data] IP is missing or empty");
        if (TrimControl(link.Socket).isEmpty())
            return QStringLiteral("no device-server TCP port: [Data] Socket is missing or empty");
    } else {
        // the file's own text: a kind the radio group cannot show reads back as none selected
        return QStringLiteral("[Data] Mode=%1 is no link kind (0 = serial port, 1 = network)")
            .arg(ModeText(path));
    }
    return QString();
}

TSettingsReading ReadLinkSettings(const QString& path, const QString& workDir)
{
    TSettingsReading r;
    r.Stored = ReadStoredSettings(path);
    r.Link = TLinkSettings::FromStored(r.Stored, PresentPortNames());
    r.Problem = LinkProblem(path, workDir, r.Stored, r.Link);
    return r;
}

QString LinkDescription(const TLinkSettings& link)
{
    if (link.Mode == 1)
        return QStringLiteral("the device server %1, TCP port %2, %3")
            .arg(TrimControl(link.IP), TrimControl(link.Socket),
                 link.Raw ? QStringLiteral("raw TCP") : QStringLiteral("Telnet"));
    const QString baud = link.Baud.isEmpty() ? QStringLiteral("9600") : link.Baud;
    if (link.Port.isEmpty())
        return QStringLiteral("the serial port %1 at %2 baud, once it is present")
            .arg(link.SavedPort.toUpper(), baud);
    QString port = link.Port;
#ifndef Q_OS_WIN
    // where the name leads on this system
    if (const int n = SerialDevices::PortNumber(link.Port); n > 0)
        port += QStringLiteral(" (%1)").arg(SerialDevices::DeviceName(n));
#endif
    return QStringLiteral("the serial port %1 at %2 baud").arg(port, baud);
}

QStringList PresentPortNames()
{
    QStringList ports;
    for (int n : SerialDevices::PresentPorts())
        ports << QStringLiteral("COM%1").arg(n);
    return ports;
}
