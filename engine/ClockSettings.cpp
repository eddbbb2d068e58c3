// The clock line's part of the settings file, and how it is judged.
#include "ClockSettings.h"

#include "IniFile.h"
#include "IntegerText.h"
#include "ListenAddress.h"
#include "SerialDevices.h"
#include "SntpClient.h"
#include "SocketErrors.h"
#include "TextUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <cmath>

namespace {
const QString Data = QStringLiteral("Data");
const QString Time = QStringLiteral("Time");

// The keys of one section as the file holds them; an empty value counts as missing.
TLinkTexts ReadTexts(const QString& path, const QString& section, const QStringList& keys)
{
    const TIniFile ini(path);
    TLinkTexts texts;
    for (const QString& key : keys) {
        const QString value = ini.ReadString(section, key, QString());
        if (!value.isEmpty())
            texts.insert(key, value);
    }
    return texts;
}

void WriteTexts(const QString& path, const QString& section, const QStringList& keys, const TLinkTexts& texts)
{
    TIniFile ini(path);
    // in the order a save writes them
    for (const QString& key : keys)
        if (texts.contains(key))
            ini.WriteString(section, key, texts.value(key));
}

// A number as the profile reads it: missing or unreadable, none.
IntegerText::Reading Number(const QString& text)
{
    return IntegerText::Read(text, IntegerText::Rules::Profile);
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

QStringList LinkKeys()
{
    return {QStringLiteral("Mode"), QStringLiteral("Port"),   QStringLiteral("Baud"),
            QStringLiteral("IP"),   QStringLiteral("Socket"), QStringLiteral("Raw")};
}

TLinkReading JudgeLink(const TLinkTexts& texts, const QStringList& ports, const QString& workDir)
{
    TLinkReading r;
    TLinkSettings& link = r.Link;
    const auto fail = [&r](const QString& problem, bool value) {
        if (r.Problem.isEmpty()) {
            r.Problem = problem;
            r.ValueProblem = value;
        }
    };

    // a kind that is no number would read as the serial port, whose missing name would then be blamed
    const QString mode = texts.value(QStringLiteral("Mode"));
    const IntegerText::Reading kind = Number(mode);
    link.Kind = kind.ok() ? kind.value : 0;
    if (!mode.isEmpty() && !kind.ok())
        fail(QStringLiteral("[Data] Mode=%1 is not a number (0 = serial port, 1 = network)").arg(mode), true);

    // every key is taken whatever the kind, as the controls show them all; each is judged by its own kind
    const QString baud = texts.value(QStringLiteral("Baud"));
    const IntegerText::Reading rate = Number(baud);
    const QStringList rates = BaudRates();
    // a position as a save writes it, or the rate itself as written by hand; missing, the fastest
    int position = int(rates.size()) - 1;
    if (rate.ok())
        position = rate.value >= 0 && rate.value < rates.size()
                       ? rate.value
                       : int(rates.indexOf(QString::number(rate.value)));
    link.Baud = position >= 0 ? rates.at(position).toInt() : 0;

    const QString port = texts.value(QStringLiteral("Port"));
    link.PortNumber = SerialDevices::PortNumber(port);
    for (const QString& present : ports)
        if (link.PortNumber > 0 && present.compare(port, Qt::CaseInsensitive) == 0)
            link.PortListed = true;

    link.Host = texts.value(QStringLiteral("IP"));
    link.Service = texts.value(QStringLiteral("Socket"));
    const QString raw = texts.value(QStringLiteral("Raw"));
    const IntegerText::Reading rawNumber = Number(raw);
    link.Telnet = !rawNumber.ok() || rawNumber.value == 0;

    if (link.Kind == 0) {
        // -1 is what a save writes with no rate chosen
        if (!baud.isEmpty() && (!rate.ok() || (rate.value != -1 && position < 0)))
            fail(QStringLiteral("[Data] Baud=%1 is neither a position in the baud-rate list (0 to %2) nor "
                                "one of its rates (%3)")
                     .arg(baud)
                     .arg(rates.size() - 1)
                     .arg(rates.join(QStringLiteral(", "))),
                 true);
        if (port.isEmpty())
            fail(QStringLiteral("no serial port: [Data] Port is missing or empty"), false);
        // a port of the list's names that is not present yet is waited for
        else if (link.PortNumber == 0)
            fail(PortNameProblem(port, workDir), false);
    } else if (link.Kind == 1) {
        if (!link.Service.trimmed().isEmpty() && SocketErrors::TcpPort(link.Service) == 0)
            fail(QStringLiteral("[Data] Socket=%1 is neither a TCP port number (1 to 65535) nor a TCP "
                                "service name this system knows")
                     .arg(link.Service),
                 true);
        // read as a number, any other text would quietly be Telnet
        if (!raw.isEmpty() && !rawNumber.ok())
            fail(QStringLiteral("[Data] Raw=%1 is neither 0 (Telnet) nor 1 (raw TCP)").arg(raw), true);
        if (TrimControl(link.Host).isEmpty())
            fail(QStringLiteral("no device-server address: [Data] IP is missing or empty"), false);
        if (TrimControl(link.Service).isEmpty())
            fail(QStringLiteral("no device-server TCP port: [Data] Socket is missing or empty"), false);
    } else {
        // the file's own text: a kind the radio group cannot show reads back as none selected
        fail(QStringLiteral("[Data] Mode=%1 is no link kind (0 = serial port, 1 = network)").arg(mode),
             false);
    }
    return r;
}

bool SameLink(const TLinkSettings& a, const TLinkSettings& b)
{
    if (a.Kind != b.Kind)
        return false;
    if (a.Kind == 0)
        return a.PortNumber == b.PortNumber && a.PortListed == b.PortListed && a.Baud == b.Baud;
    if (a.Kind == 1)
        return a.Host == b.Host && a.Service == b.Service && a.Telnet == b.Telnet;
    return true;
}

TLinkTexts LinkTexts(const TLinkSettings& link)
{
    TLinkTexts texts;
    texts.insert(QStringLiteral("Mode"), QString::number(link.Kind));
    texts.insert(QStringLiteral("Port"),
                 link.PortNumber > 0 ? QStringLiteral("COM%1").arg(link.PortNumber) : QString());
    texts.insert(QStringLiteral("Baud"), QString::number(BaudRates().indexOf(QString::number(link.Baud))));
    texts.insert(QStringLiteral("IP"), link.Host);
    texts.insert(QStringLiteral("Socket"), link.Service);
    texts.insert(QStringLiteral("Raw"), link.Telnet ? QStringLiteral("0") : QStringLiteral("1"));
    return texts;
}

TLinkTexts ReadLinkTexts(const QString& path)
{
    return ReadTexts(path, Data, LinkKeys());
}

void WriteLinkTexts(const QString& path, const TLinkTexts& texts)
{
    WriteTexts(path, Data, LinkKeys(), texts);
}

TLinkTexts ReadTimeTexts(const QString& path)
{
    return ReadTexts(path, Time, TimeKeys());
}

void WriteTimeTexts(const QString& path, const TLinkTexts& texts)
{
    WriteTexts(path, Time, TimeKeys(), texts);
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

QStringList TimeKeys()
{
    return {QStringLiteral("Servers"), QStringLiteral("MaxOffset")};
}

TTimeReading JudgeTime(const QString& servers, const QString& maxOffset)
{
    TTimeReading r;
    r.Servers = ParseServers(servers, &r.Problem);
    if (!maxOffset.trimmed().isEmpty()) {
        bool ok = false;
        const double limit = maxOffset.trimmed().toDouble(&ok);
        if (ok && std::isfinite(limit) && limit > 0)
            r.MaxOffset = limit;
        else if (r.Problem.isEmpty())
            r.Problem = QStringLiteral("[Time] MaxOffset=%1 is not a number of seconds above 0 (such as 0.3)")
                            .arg(maxOffset);
    }
    return r;
}

QStringList StandbyKeys()
{
    return {QStringLiteral("Listen"), QStringLiteral("Peer"), QStringLiteral("Key"),
            QStringLiteral("Preferred")};
}

TLinkTexts ReadStandbyTexts(const QString& path)
{
    return ReadTexts(path, QStringLiteral("Standby"), StandbyKeys());
}

bool SplitHostPort(const QString& text, QString* host, quint16* port)
{
    const QString t = text.trimmed();
    const qsizetype colon = t.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    QString h = t.left(colon);
    if (h.startsWith(QLatin1Char('['))) {
        if (!h.endsWith(QLatin1Char(']')))
            return false;
        h = h.mid(1, h.size() - 2);
        if (QHostAddress(h).protocol() != QAbstractSocket::IPv6Protocol)
            return false;
    } else if (h.contains(QLatin1Char(':'))) {
        return false; // an IPv6 address with a port needs its brackets
    }
    QString problem;
    if (h.isEmpty() ||
        ParseServers(h.contains(QLatin1Char(':')) ? QLatin1Char('[') + h + QLatin1Char(']') : h, &problem)
            .isEmpty())
        return false;
    bool ok = false;
    const uint p = t.mid(colon + 1).toUInt(&ok);
    if (!ok || p < 1 || p > 65535)
        return false;
    *host = h;
    *port = static_cast<quint16>(p);
    return true;
}

TStandbyReading JudgeStandby(const QString& listen, const QString& peer, const QString& key,
                             const QString& preferred)
{
    TStandbyReading r;
    const QString l = listen.trimmed();
    const QString p = peer.trimmed();
    const QString pref = preferred.trimmed();
    if (l.isEmpty() && p.isEmpty() && key.isEmpty())
        return r;
    const Monitor::ListenAddress where = Monitor::ParseListenAddress(l);
    QString host;
    quint16 port = 0;
    if (l.isEmpty() || !where.ok() || where.port == 0)
        r.Problem =
            QStringLiteral("[Standby] Listen=%1 is not ADDRESS:PORT of this PC (a port from 1 to 65535)")
                .arg(l);
    else if (!SplitHostPort(p, &host, &port))
        r.Problem = QStringLiteral("[Standby] Peer=%1 is not HOST:PORT (a port from 1 to 65535)").arg(p);
    else if (key.contains(QLatin1Char('\n')) || key.contains(QLatin1Char('\r')))
        r.Problem = QStringLiteral("[Standby] Key is not one line");
    else if (key.size() < 16)
        r.Problem = QStringLiteral("[Standby] Key has %1 characters: a shared secret needs 16 at least")
                        .arg(key.size());
    else if (!pref.isEmpty() && pref != QLatin1String("0") && pref != QLatin1String("1"))
        r.Problem = QStringLiteral("[Standby] Preferred=%1 is neither 0 nor 1").arg(pref);
    if (!r.Problem.isEmpty())
        return r;
    r.Settings.Listen = l;
    r.Settings.Peer = p;
    r.Settings.Key = key.toUtf8();
    r.Settings.Preferred = pref == QLatin1String("1");
    return r;
}

TSettingsReading ReadSettings(const QString& path, const QString& workDir, const QStringList& ports)
{
    TSettingsReading r;
    const TLinkReading link = JudgeLink(ReadLinkTexts(path), ports, workDir);
    const TLinkTexts timeTexts = ReadTimeTexts(path);
    const TTimeReading time =
        JudgeTime(timeTexts.value(QStringLiteral("Servers")), timeTexts.value(QStringLiteral("MaxOffset")));
    const TIniFile ini(path);
    r.Link = link.Link;
    r.TimeServers = time.Servers;
    r.MaxOffset = time.MaxOffset;
    r.Problem = SettingsFileProblem(path);
    r.ValueProblem = !r.Problem.isEmpty();
    // values present but unusable first, as a start meets them
    if (r.Problem.isEmpty() && link.ValueProblem) {
        r.Problem = link.Problem;
        r.ValueProblem = true;
    }
    if (r.Problem.isEmpty() && !time.Problem.isEmpty()) {
        r.Problem = time.Problem;
        r.ValueProblem = true;
    }
    const TLinkTexts standbyTexts = ReadStandbyTexts(path);
    const TStandbyReading standby = JudgeStandby(
        standbyTexts.value(QStringLiteral("Listen")), standbyTexts.value(QStringLiteral("Peer")),
        standbyTexts.value(QStringLiteral("Key")), standbyTexts.value(QStringLiteral("Preferred")));
    r.Standby = standby.Settings;
    if (r.Problem.isEmpty() && !standby.Problem.isEmpty()) {
        r.Problem = standby.Problem;
        r.ValueProblem = true;
    }
    if (r.Problem.isEmpty())
        r.Problem = link.Problem;
    r.Debug = ini.ReadBool(Data, QStringLiteral("Debug"), false);
    // read for the file's sake only: the pacing interval stays at its fixed value
    (void)ini.ReadInteger(Data, QStringLiteral("CharSendInterval"), 0);
    // never written by a save: a file without it keeps the pacing timer's own phase
    r.AlignToSecond = ini.ReadBool(Data, QStringLiteral("AlignToSecond"), false);
    // never written by a save; the command line's address takes its place
    r.Listen = ini.ReadString(QStringLiteral("Status"), QStringLiteral("Listen"), QString());
    return r;
}

QString LinkDescription(const TLinkSettings& link)
{
    if (link.Kind == 1)
        return QStringLiteral("the device server %1, TCP port %2, %3")
            .arg(TrimControl(link.Host), TrimControl(link.Service),
                 link.Telnet ? QStringLiteral("Telnet") : QStringLiteral("raw TCP"));
    const int baud = link.Baud > 0 ? link.Baud : 9600;
    const QString name = QStringLiteral("COM%1").arg(link.PortNumber);
    if (!link.PortListed)
        return QStringLiteral("the serial port %1 at %2 baud, once it is present").arg(name).arg(baud);
    QString port = name;
#ifndef Q_OS_WIN
    // where the name leads on this system
    port += QStringLiteral(" (%1)").arg(SerialDevices::DeviceName(link.PortNumber));
#endif
    return QStringLiteral("the serial port %1 at %2 baud").arg(port).arg(baud);
}

QStringList PresentPortNames()
{
    QStringList ports;
    for (int n : SerialDevices::PresentPorts())
        ports << QStringLiteral("COM%1").arg(n);
    return ports;
}
