#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// The control channel of a program that feeds a clock line: local only (a Unix-domain socket, a named
// pipe on Windows), one JSON object per line each way. A client sends {"version": 1, "command": C, ...};
// the program answers {"version": 1, "ok": true, ...} or {"version": 1, "ok": false, "error": WHY}.
// Commands: "status", "get", "set" (with "settings": {KEY: VALUE}), "reload", and "watch", after which
// the program sends a status answer once a second until the client goes.
namespace Control {

constexpr int Version = 1;

// The limits every client is held to: a longer request line, a client past the number, one that lets
// this much of the answers wait unread, or one that asks more often than this in a second is cut.
constexpr qsizetype MaxRequestBytes = 4096;
constexpr int MaxClients = 16;
constexpr qint64 MaxUnsentBytes = 64 * 1024;
constexpr int MaxRequestsPerSecond = 20;
// A client that has not sent a whole request this long after it came, or after its last answer (and
// is not watching), is cut: an idle connection must not hold one of the places.
constexpr int IdleMs = 10000;

// The settings a "set" may change: the link's "[Data]" keys and "[Time]"'s, as the settings file names
// them.
QStringList SettableKeys();

// The key of SettableKeys() that name stands for, its letter case aside; empty for none.
QString SettableKey(const QString& name);

// Where a program on the data folder dataDir listens: a socket in the folder on Linux (the folder's own
// rights decide who reaches it), a pipe named after the folder on Windows.
QString FolderEndpoint(const QString& dataDir);

// Where a program started by systemd with a runtime directory listens besides: "control.sock" there;
// empty when it has none ($RUNTIME_DIRECTORY unset) and on Windows.
QString RuntimeEndpoint();

// The well-known places of the systemd units' sockets: the system unit's (/run/corvaneclock, or
// /run/corvaneclock-NAME for the template's line NAME) and the user unit's, in the user's runtime
// directory.
QString SystemUnitEndpoint(const QString& instance = QString());
QString UserUnitEndpoint();

// A request line.
QByteArray Request(const QString& command, const QJsonObject& fields = {});
// An answer line, ok or refused (error not empty).
QByteArray Answer(const QJsonObject& fields);
QByteArray Refusal(const QString& error);

} // namespace Control
