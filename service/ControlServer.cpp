/*
 * Serves the control channel on local sockets: one JSON object per line comes in, one answer line
 * goes out. Accept enters each client in m_clients, Read cuts its bytes into lines and enforces
 * the limits, Handle picks the command, and Send writes the answer. Membership in m_clients is
 * what makes a client live: Cut removes it there first, and the other methods test it before they
 * touch the client again. A set or reload also passes ChangeRefusal and goes on to ClockService,
 * while watchers get a fresh status from a shared one-second timer.
 */
#include "ControlServer.h"

#include "ClockService.h"
#include "ClockSettings.h"
#include "ControlPeer.h"
#include "ControlProtocol.h"
#include "CorvaneClockEngine.h"
#include "EventGuard.h"
#include "Failure.h"
#include "IniFile.h"
#include "MonitorFormat.h"
#include "StderrLine.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

namespace {

// The settings section that the keys in TimeKeys belong to; Set checks the other keys against
// "Data".
const QString Time = QStringLiteral("Time");

// The longest path a Unix-domain socket takes (sun_path, with its closing zero).
constexpr int MaxSocketPath = 107;

// A set's value as the settings file holds it: text as it is, a number in decimal, true and false as 1
// and 0 (as a save writes Raw); empty for a value of another kind.
QString ValueText(const QJsonValue& v, bool* ok)
{
    *ok = true;
    if (v.isString())
        return v.toString();
    if (v.isBool())
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    // toInteger gives 0 for a number with a fraction, so 5.0 equals its integer and becomes "5",
    // while 0.25 differs from 0 and falls through to the next branch.
    if (v.isDouble() && v.toDouble() == static_cast<double>(v.toInteger()))
        return QString::number(v.toInteger());
    // a limit in seconds
    if (v.isDouble())
        return QString::number(v.toDouble());
    *ok = false;
    return QString();
}

} // namespace

TControlServer::TControlServer(TCorvaneClockEngine* engine, const QString& program, QObject* parent)
    : QObject(parent), m_engine(engine), m_program(program), m_watch(new QTimer(this)),
      m_pid(QCoreApplication::applicationPid())
{
    // The timer is only set up here; the first watch command starts it, and Watch stops it once
    // nobody is watching.
    m_watch->setInterval(1000);
    Guard::Bind(m_watch, &QTimer::timeout, this, [this] { Watch(); });
}

TControlServer::~TControlServer()
{
    // the sockets go with the servers; their files too (Linux)
    for (QLocalServer* server : m_servers)
        server->close();
}

bool TControlServer::Listen()
{
    // The endpoint in the data folder is tried first, then the runtime one where there is one.
    // They are independent: one that cannot be served is reported and skipped, and a single
    // working one is enough for true.
    QStringList wanted{Control::FolderEndpoint(m_engine->WorkDir())};
    if (const QString runtime = Control::RuntimeEndpoint(); !runtime.isEmpty())
        wanted << runtime;
    for (const QString& endpoint : wanted) {
#ifndef Q_OS_WIN
        if (QFile::encodeName(endpoint).size() > MaxSocketPath) {
            StderrLine::Write(QStringLiteral("%1: no control channel at %2: the path is longer than a "
                                             "socket's %3 bytes")
                                  .arg(m_program, endpoint)
                                  .arg(MaxSocketPath));
            continue;
        }
#endif
        // one left by a program on this folder that has ended (this one holds the folder's lock)
        QLocalServer::removeServer(endpoint);
        auto* server = new QLocalServer(this);
        // who reaches it is decided by the folder it is in; who may change the settings, by ControlPeer
        server->setSocketOptions(QLocalServer::WorldAccessOption);
        if (!server->listen(endpoint)) {
            StderrLine::Write(QStringLiteral("%1: no control channel at %2: %3")
                                  .arg(m_program, QDir::toNativeSeparators(endpoint), server->errorString()));
            delete server;
            continue;
        }
        Guard::Bind(server, &QLocalServer::newConnection, this, [this, server] { Accept(server); });
        m_servers.push_back(server);
        m_endpoints << server->fullServerName();
    }
    return !m_servers.empty();
}

void TControlServer::Accept(QLocalServer* server)
{
    while (QLocalSocket* socket = server->nextPendingConnection()) {
        if (m_clients.size() >= Control::MaxClients) {
            // Written directly because Send ignores a socket that is not in m_clients, and a
            // refused client is never entered there. For the same reason it needs its own clean-up
            // below.
            socket->write(Control::Refusal(
                QStringLiteral("too many clients (%1 at most); try again later").arg(Control::MaxClients)));
            socket->flush();
            socket->disconnectFromServer();
            Guard::Bind(socket, &QLocalSocket::disconnected, socket, [socket] { socket->deleteLater(); });
            // one that never reads its refusal is not waited for
            QTimer::singleShot(1000, socket, [socket] { socket->abort(); });
            continue;
        }
        // what Qt holds unread for it stays small, whatever the client sends
        socket->setReadBufferSize(Control::MaxRequestBytes * 2);
        // The lookup creates the client's entry, which counts towards MaxClients from here on.
        TClient& client = m_clients[socket];
        // As a child of the socket the timer goes when the socket does, so a cut client leaves no
        // timer behind.
        client.idle = new QTimer(socket);
        client.idle->setSingleShot(true);
        client.idle->setInterval(Control::IdleMs);
        Guard::Bind(client.idle, &QTimer::timeout, this, [this, socket] { Cut(socket); });
        client.idle->start();
        Guard::Bind(socket, &QLocalSocket::readyRead, this, [this, socket] { Read(socket); });
        Guard::Bind(socket, &QLocalSocket::disconnected, this, [this, socket] {
            m_clients.remove(socket);
            socket->deleteLater();
        });
    }
}

void TControlServer::Read(QLocalSocket* socket)
{
    // Handling a request can cut the client, so membership is tested again before each access to
    // its entry, and the entry is looked up afresh instead of being kept across Handle.
    while (m_clients.contains(socket) && socket->bytesAvailable() > 0) {
        TClient& client = m_clients[socket];
        // One byte more than the limit is enough to show that a request without a line end is too
        // long. An incomplete line stays in the buffer until the next readyRead.
        client.buffer += socket->read(Control::MaxRequestBytes + 1);
        qsizetype end;
        while (m_clients.contains(socket) && (end = m_clients[socket].buffer.indexOf('\n')) >= 0) {
            TClient& c = m_clients[socket];
            const QByteArray line = c.buffer.left(end);
            c.buffer.remove(0, end + 1);
            // Requests are counted per whole second of the system clock, not over a sliding
            // second: one at 12.9 s and one at 13.1 s fall into separate counts.
            const qint64 second = QDateTime::currentMSecsSinceEpoch() / 1000;
            if (second != c.second) {
                c.second = second;
                c.requestsThisSecond = 0;
            }
            // The count rises before the test, so exactly MaxRequestsPerSecond requests pass and
            // the next one ends the connection.
            if (++c.requestsThisSecond > Control::MaxRequestsPerSecond) {
                Send(socket, Control::Refusal(QStringLiteral("more than %1 requests in a second")
                                                  .arg(Control::MaxRequestsPerSecond)));
                Cut(socket);
                return;
            }
            // Only a complete line restarts the idle time; bytes trickling in without a line end
            // do not keep a client connected. A watcher has no idle limit, since it may rightly
            // stay silent.
            if (!c.watching)
                c.idle->start();
            Handle(socket, line);
        }
        // All complete lines have been taken out by now, so what is measured is the unfinished
        // rest.
        if (m_clients.contains(socket) && m_clients[socket].buffer.size() > Control::MaxRequestBytes) {
            Send(socket,
                 Control::Refusal(
                     QStringLiteral("a request is longer than %1 bytes").arg(Control::MaxRequestBytes)));
            Cut(socket);
            return;
        }
    }
}

void TControlServer::Handle(QLocalSocket* socket, const QByteArray& line)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    // Text that does not parse gives a null document, so broken JSON is refused here together with
    // arrays.
    if (!doc.isObject()) {
        Send(socket, Control::Refusal(QStringLiteral("a request is one JSON object on a line")));
        return;
    }
    const QJsonObject request = doc.object();
    const QJsonValue version = request.value(QStringLiteral("version"));
    // A version that is missing, not a number or not whole becomes -1 and is refused like a wrong
    // one.
    if (version.toInt(-1) != Control::Version) {
        const QString given =
            version.isDouble() ? QString::number(version.toDouble()) : QStringLiteral("(none)");
        Send(socket,
             Control::Refusal(
                 QStringLiteral("protocol version %1 is not spoken here; this program speaks version %2")
                     .arg(given)
                     .arg(Control::Version)));
        return;
    }
    const QString command = request.value(QStringLiteral("command")).toString();
    if (command == QLatin1String("status")) {
        Send(socket, Status());
    } else if (command == QLatin1String("get")) {
        Send(socket, Get());
    } else if (command == QLatin1String("set")) {
        Send(socket, Set(socket, request.value(QStringLiteral("settings"))));
    } else if (command == QLatin1String("reload")) {
        Send(socket, Reload(socket));
    } else if (command == QLatin1String("watch")) {
        // The watcher gets one status at once and then one with every tick. The flag is set before
        // Send, which may cut the client and remove its entry.
        m_clients[socket].watching = true;
        m_clients[socket].idle->stop();
        Send(socket, Status());
        if (!m_watch->isActive())
            m_watch->start();
    } else {
        Send(socket,
             Control::Refusal(
                 QStringLiteral("unknown command \"%1\" (status, get, set, reload, watch)").arg(command)));
    }
}

void TControlServer::Send(QLocalSocket* socket, const QByteArray& answer)
{
    // A client already cut is skipped quietly, so callers need not check whether an earlier step
    // ended it.
    if (!m_clients.contains(socket))
        return;
    socket->write(answer);
    // a client that does not read is cut, not buffered for
    if (socket->bytesToWrite() > Control::MaxUnsentBytes)
        Cut(socket);
}

void TControlServer::Cut(QLocalSocket* socket)
{
    // The removal makes a second Cut do nothing, as when Send has already cut a client that Read
    // then cuts for breaking a limit.
    if (!m_clients.remove(socket))
        return;
    // what it was told last (why it is cut) goes out first, as far as the socket takes it at once
    socket->flush();
    socket->abort();
    // Deleted later, not at once: Read, Handle or a signal of this very socket may still be
    // running further up the stack.
    socket->deleteLater();
}

void TControlServer::Watch()
{
    // The watchers are collected first because Send can cut one, which would change m_clients in
    // the middle of the iteration.
    QList<QLocalSocket*> watchers;
    for (auto it = m_clients.cbegin(); it != m_clients.cend(); ++it)
        if (it.value().watching)
            watchers << it.key();
    if (watchers.isEmpty()) {
        m_watch->stop();
        return;
    }
    // Built once, so all watchers get the same report in a tick.
    const QByteArray status = Status();
    for (QLocalSocket* socket : watchers)
        Send(socket, status);
}

QByteArray TControlServer::Status() const
{
    QJsonObject status = Monitor::JsonObject(m_engine->MonitorReport());
    status.insert(QStringLiteral("process_id"), static_cast<double>(m_pid));
    status.insert(QStringLiteral("settings_file"), QDir::toNativeSeparators(m_engine->IniFileName()));
    status.insert(QStringLiteral("data_directory"), QDir::toNativeSeparators(m_engine->WorkDir()));
    return Control::Answer({{QStringLiteral("status"), status}});
}

QByteArray TControlServer::Get() const
{
    // The values come from the settings file, not from the running engine, so an edit not yet
    // reloaded shows here already. Link and time keys are put together in one object.
    const TLinkTexts texts = ReadLinkTexts(m_engine->IniFileName());
    QJsonObject settings;
    for (const QString& key : LinkKeys())
        settings.insert(key, texts.value(key));
    const TLinkTexts time = ReadTimeTexts(m_engine->IniFileName());
    for (const QString& key : TimeKeys())
        settings.insert(key, time.value(key));
    return Control::Answer(
        {{QStringLiteral("settings"), settings},
         {QStringLiteral("settings_file"), QDir::toNativeSeparators(m_engine->IniFileName())}});
}

QString TControlServer::ChangeRefusal(QLocalSocket* socket) const
{
    // Asked anew for each change, not once at connect, so a change in the settings file's rights
    // also counts for clients already connected. An empty answer means the change is allowed.
    const ControlPeer::Peer peer = ControlPeer::Identify(*socket, m_engine->IniFileName());
    if (peer.mayChange)
        return QString();
    return QStringLiteral("%1 may not change the settings: only %2 may")
        .arg(peer.name, ControlPeer::WhoMayChange(m_engine->IniFileName()));
}

QByteArray TControlServer::Set(QLocalSocket* socket, const QJsonValue& settings)
{
    if (const QString refusal = ChangeRefusal(socket); !refusal.isEmpty())
        return Control::Refusal(refusal);
    // Anything but an object turns into an empty one here, so a missing "settings" and a wrongly
    // typed one get the same refusal.
    const QJsonObject given = settings.toObject();
    if (given.isEmpty())
        return Control::Refusal(QStringLiteral("a set names the settings it changes: {\"settings\": {\"IP\": "
                                               "\"10.0.0.5\"}}"));
    // Every key and value is checked before anything is written, so one bad entry refuses the
    // whole set.
    QList<std::pair<QString, QString>> changes;
    for (auto it = given.constBegin(); it != given.constEnd(); ++it) {
        const QString key = Control::SettableKey(it.key());
        if (key.isEmpty())
            return Control::Refusal(QStringLiteral("%1 is no setting a set may change (%2)")
                                        .arg(it.key(), Control::SettableKeys().join(QStringLiteral(", "))));
        bool ok = false;
        const QString value = ValueText(it.value(), &ok);
        if (!ok)
            return Control::Refusal(QStringLiteral("%1 takes text or a number").arg(key));
        changes.append({key, value});
    }
    const QString path = m_engine->IniFileName();
    QStringList named;
    for (const auto& [key, value] : changes) {
        named << key + QLatin1Char('=') + value;
        // all the keys are written or none
        const QString unwritable =
            TIniFile::Unwritable(TimeKeys().contains(key) ? Time : QStringLiteral("Data"), key, value);
        if (!unwritable.isEmpty())
            return Control::Refusal(QStringLiteral("Unable to write to %1: %2").arg(path, unwritable));
    }
    // judged as a start would judge the file with the change in it: a set that could not start a link
    // changes nothing, neither the file nor the line
    QString problem = SettingsFileProblem(path);
    TLinkTexts texts = ReadLinkTexts(path);
    TLinkTexts time = ReadTimeTexts(path);
    // The changes are laid over the texts in the file, so a set of IP alone is judged together
    // with the saved Port and the rest.
    for (const auto& [key, value] : changes)
        (TimeKeys().contains(key) ? time : texts).insert(key, value);
    const TLinkReading read = JudgeLink(texts, PresentPortNames(), m_engine->WorkDir());
    if (problem.isEmpty())
        problem = read.Problem;
    if (problem.isEmpty())
        problem =
            JudgeTime(time.value(QStringLiteral("Servers")), time.value(QStringLiteral("MaxOffset"))).Problem;
    if (!problem.isEmpty())
        return Control::Refusal(QStringLiteral("%1 is not set, nothing changes: %2")
                                    .arg(named.join(QStringLiteral(", ")), problem));
    // each key named as a save writes it (the rate by its position), every other line of the file kept;
    // a port that names none, which only a network link lets by, as given
    const TLinkTexts saved = LinkTexts(read.Link);
    // Only the keys named in the request are handed on for writing. Link values are taken from the
    // judged link, time values as they were given.
    TLinkTexts written;
    TLinkTexts timeWritten;
    for (const auto& [key, value] : changes)
        if (TimeKeys().contains(key))
            timeWritten.insert(key, value);
        else
            written.insert(key, key == QLatin1String("Port") && read.Link.PortNumber == 0 ? value
                                                                                          : saved.value(key));
    try {
        WriteLinkTexts(path, written);
        WriteTimeTexts(path, timeWritten);
    } catch (const std::exception& e) {
        return Control::Refusal(FailureMessage(e));
    }
    // Apply reads the file again, so the writes must come before it; the link is set up anew only
    // if its settings really differ.
    const ClockService::Outcome outcome =
        ClockService::Apply(*m_engine, m_program,
                            QStringLiteral("settings changed (%1) in").arg(named.join(QStringLiteral(", "))));
    if (!outcome.applied)
        return Control::Refusal(outcome.line);
    // Emitted only after the engine has taken the settings; a refused set or reload gives no
    // signal.
    emit SettingsApplied();
    return Control::Answer(
        {{QStringLiteral("line"), outcome.line}, {QStringLiteral("relinked"), outcome.relinked}});
}

QByteArray TControlServer::Reload(QLocalSocket* socket)
{
    if (const QString refusal = ChangeRefusal(socket); !refusal.isEmpty())
        return Control::Refusal(refusal);
    // Uses the same path as a set, but with the file as it stands: settings that cannot start a
    // link are refused and the line goes on as it was.
    const ClockService::Outcome outcome = ClockService::Reload(*m_engine, m_program);
    if (!outcome.applied)
        return Control::Refusal(outcome.line);
    emit SettingsApplied();
    return Control::Answer(
        {{QStringLiteral("line"), outcome.line}, {QStringLiteral("relinked"), outcome.relinked}});
}
