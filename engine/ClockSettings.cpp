// The clock line's part of the settings file, and what a start without a window makes of it.
#include "ClockSettings.h"

#include "IniFile.h"

#include <QFile>
#include <QFileInfo>

namespace {
const QString Data = QStringLiteral("Data");
} // namespace

QStringList BaudRates()
{
    return {QStringLiteral("75"),   QStringLiteral("150"),  QStringLiteral("300"),  QStringLiteral("600"),
            QStringLiteral("1200"), QStringLiteral("2400"), QStringLiteral("4800"), QStringLiteral("9600")};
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
    const QStringList rates = BaudRates();
    if (stored.Baud >= 0 && stored.Baud < rates.size())
        s.Baud = rates.at(stored.Baud);
    s.IP = stored.IP;
    s.Socket = stored.Socket;
    s.Raw = stored.Raw;
    return s;
}
