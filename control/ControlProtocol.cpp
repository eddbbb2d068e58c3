/*
 * Builds what both ends of the control channel have to agree on: where it listens, which settings
 * may be changed, and how a line is written. The Unix endpoints are put together from arguments
 * and environment variables without a look at whether a socket exists, and an empty string means
 * there is no such place. Each message is compact JSON, which escapes line breaks within strings,
 * so its closing newline is the only one and readers can split on it.
 */
#include "ControlProtocol.h"

#include "ClockSettings.h"
#include "InstanceLock.h"

#include <QDir>
#include <QJsonDocument>

namespace Control {

QStringList SettableKeys()
{
    return LinkKeys() + TimeKeys();
}

// Returns the list's own spelling and not the caller's, so the same key typed in different cases
// comes out as one.
QString SettableKey(const QString& name)
{
    for (const QString& key : SettableKeys())
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return key;
    return QString();
}

QString FolderEndpoint(const QString& dataDir)
{
#ifdef Q_OS_WIN
    return TInstanceLock::ServerName(dataDir) + QStringLiteral("-control");
#else
    return QDir(dataDir).absoluteFilePath(QStringLiteral("corvaneclock.sock"));
#endif
}

QString RuntimeEndpoint()
{
#ifdef Q_OS_WIN
    return QString();
#else
    // systemd gives one folder per RuntimeDirectory= entry, separated by colons; the units name one
    const QString dirs = qEnvironmentVariable("RUNTIME_DIRECTORY");
    // "/run/a:/run/b" gives /run/a/control.sock; an unset variable gives an empty part and so no
    // endpoint.
    const QString first = dirs.section(QLatin1Char(':'), 0, 0);
    return first.isEmpty() ? QString() : QDir(first).absoluteFilePath(QStringLiteral("control.sock"));
#endif
}

QString SystemUnitEndpoint(const QString& instance)
{
    // The name "studio" gives /run/corvaneclock-studio/control.sock.
    const QString dir =
        instance.isEmpty() ? QStringLiteral("corvaneclock") : QStringLiteral("corvaneclock-") + instance;
    return QStringLiteral("/run/%1/control.sock").arg(dir);
}

QString UserUnitEndpoint()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return runtime.isEmpty() ? QString()
                             : QDir(runtime).absoluteFilePath(QStringLiteral("corvaneclock/control.sock"));
}

QByteArray Request(const QString& command, const QJsonObject& fields)
{
    // The fixed members go in last and so replace any of the same name in fields.
    QJsonObject o = fields;
    o.insert(QStringLiteral("version"), Version);
    o.insert(QStringLiteral("command"), command);
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray Answer(const QJsonObject& fields)
{
    QJsonObject o = fields;
    o.insert(QStringLiteral("version"), Version);
    o.insert(QStringLiteral("ok"), true);
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray Refusal(const QString& error)
{
    const QJsonObject o{{QStringLiteral("version"), Version},
                        {QStringLiteral("ok"), false},
                        {QStringLiteral("error"), error}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace Control
