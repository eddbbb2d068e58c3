/*
 * Runs the receiving end of the link. Bytes come from TCP clients or a tty, pass through the
 * client's Telnet decoder where that is on, and meet in received(), which feeds them to one
 * LineMonitor. A timer just past each second boundary asks the monitor for the finished seconds
 * and emits them as JSON events; other timers drive the flood, the forced closes and the end of
 * the run. Timestamps come from epochMs(), so they share one time base. A connection belongs to
 * m_conns from accept() until dropConnection(), and stop() ends everything once, with the "exit"
 * event last.
 */
#include "Simulator.h"

#include "EventGuard.h"
#include "SimPlatform.h"
#include "TtyLine.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QRandomGenerator>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

// Rounds to three decimals, 12.34567 to 12.346, to keep the JSON short. Returning a QJsonValue
// lets it stand beside a null in a conditional expression.
QJsonValue ms(double v)
{
    return std::round(v * 1000.0) / 1000.0;
}

// Latin-1 gives each byte exactly one character, so bytes above 127 from the line cannot make the
// conversion fail or change the length.
QString qs(const std::string& s)
{
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

// Builds the "second" event. Values that could not be measured become null, so that a script can
// tell them from a real zero. The offset has to be the one that was in force when the report's
// local times were taken, or epoch_ms comes out shifted.
QJsonObject secondJson(const Sim::SecondReport& r, double utcOffsetMs)
{
    // Example: 45296 gives 45296 / 3600 = 12 hours, 754 % 60 = 34 minutes and 45296 % 60 = 56
    // seconds, so "12:34:56".
    const int sod = r.localSecondOfDay();
    QJsonObject o{
        {QStringLiteral("type"), QStringLiteral("second")},
        {QStringLiteral("index"), r.index},
        {QStringLiteral("local"), QStringLiteral("%1:%2:%3")
                                      .arg(sod / 3600, 2, 10, QLatin1Char('0'))
                                      .arg(sod / 60 % 60, 2, 10, QLatin1Char('0'))
                                      .arg(sod % 60, 2, 10, QLatin1Char('0'))},
        {QStringLiteral("epoch_ms"), static_cast<qint64>(std::llround(r.localSecond * 1000.0 - utcOffsetMs))},
        {QStringLiteral("connected"), r.connected},
        {QStringLiteral("clients"), r.clients},
        {QStringLiteral("bytes"), r.bytes},
        {QStringLiteral("frames"), r.frames},
        {QStringLiteral("partial"), r.partial},
        {QStringLiteral("invalid"), r.invalid},
        {QStringLiteral("stray"), r.stray},
        {QStringLiteral("mixed"), r.mixed},
    };
    o.insert(QStringLiteral("frame"), r.firstFrame.empty() ? QJsonValue() : QJsonValue(qs(r.firstFrame)));
    o.insert(QStringLiteral("time"), r.shownTime ? QJsonValue(qs(*r.shownTime)) : QJsonValue());
    QJsonArray times;
    for (const auto& t : r.times)
        times.append(qs(t));
    o.insert(QStringLiteral("times"), times);
    o.insert(QStringLiteral("frame_minus_local_s"),
             r.frameMinusLocalS ? QJsonValue(*r.frameMinusLocalS) : QJsonValue());
    o.insert(QStringLiteral("first_char_ms"), r.firstCharMs ? ms(*r.firstCharMs) : QJsonValue());
    const auto& i = r.intervals;
    o.insert(QStringLiteral("ici_n"), i.n);
    // Without intervals the statistics hold their starting zeros, which would read as characters
    // arriving at the same moment; n decides whether they mean anything.
    o.insert(QStringLiteral("ici_min_ms"), i.n ? ms(i.min) : QJsonValue());
    o.insert(QStringLiteral("ici_median_ms"), i.n ? ms(i.median) : QJsonValue());
    o.insert(QStringLiteral("ici_p99_ms"), i.n ? ms(i.p99) : QJsonValue());
    o.insert(QStringLiteral("ici_max_ms"), i.n ? ms(i.max) : QJsonValue());
    // Every interval, so that percentiles over many seconds come out exact.
    QJsonArray each;
    for (const double v : r.intervalsMs)
        each.append(ms(v));
    o.insert(QStringLiteral("ici_ms"), each);
    return o;
}

} // namespace

Simulator::Simulator(const SimOptions& options, QObject* parent) : QObject(parent), m_o(options)
{
    // One mapping from the monotonic clock to wall time, taken at start.
    m_clock.start();
    // The system clock is read only this once. Later times add the monotonic time that has passed,
    // so a correction of the system clock during the run cannot bend an interval or make time run
    // backwards.
    m_wallAtStart =
        std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // Comes before the monitor is made, because the monitor's start time is given in local time.
    updateUtcOffset();
    m_monitor = std::make_unique<Sim::LineMonitor>(localMs(epochMs()));

    m_secondTimer.setSingleShot(true);
    m_secondTimer.setTimerType(Qt::PreciseTimer);
    Guard::Bind(&m_secondTimer, &QTimer::timeout, this, [this] { secondTick(); });
    // Coarse timers may fire up to 5 % early; the fault timings are meant to the millisecond.
    m_durationTimer.setSingleShot(true);
    m_durationTimer.setTimerType(Qt::PreciseTimer);
    Guard::Bind(&m_durationTimer, &QTimer::timeout, this, [this] { stop(QStringLiteral("duration")); });
    // 20 ms is only the pace of the ticks; how much each one sends follows from the time that
    // really passed, so a late tick does not lower the rate.
    m_floodTimer.setInterval(20);
    Guard::Bind(&m_floodTimer, &QTimer::timeout, this, [this] { flood(); });
}

Simulator::~Simulator() = default;

double Simulator::epochMs() const
{
    return m_wallAtStart + static_cast<double>(m_clock.nsecsElapsed()) / 1e6;
}

// Qt gives the offset in seconds: 3600 becomes 3600000 ms. secondTick() calls this again each
// second, so a change to or from summer time during a long run is followed.
void Simulator::updateUtcOffset()
{
    const auto now = static_cast<qint64>(epochMs());
    m_utcOffsetMs = QDateTime::fromMSecsSinceEpoch(now).offsetFromUtc() * 1000.0;
}

// Opens the source first and starts the timers only when that worked, so a failed start leaves no
// tick running. The error text is then already set by startTcp or startTty.
bool Simulator::start(QString* error)
{
    const bool ok = m_o.source == SimOptions::Source::Tcp ? startTcp(error) : startTty(error);
    if (!ok)
        return false;
    if (m_o.durationS > 0)
        m_durationTimer.start(static_cast<int>(std::lround(m_o.durationS * 1000)));
    if (m_o.floodBytesPerSecond > 0) {
        // Set before the timer starts, so that the first tick owes only the bytes for the time
        // since now.
        m_floodLastMs = epochMs();
        m_floodTimer.start();
    }
    scheduleSecondTick();
    return true;
}

bool Simulator::startTcp(QString* error)
{
    QHostAddress address;
    if (!address.setAddress(m_o.listen)) {
        *error = QStringLiteral("--listen needs an IP address, not \"%1\"").arg(m_o.listen);
        return false;
    }
    // Filled from the socket rather than from the options: with --port 0 the system picks a free
    // port, and the "listening" event is how a script learns which.
    quint16 port = 0;
    if (m_o.refuse) {
        // Bound but not listening: the system answers every connect with a reset ("refused").
        m_holder = new QTcpSocket(this);
        if (!m_holder->bind(address, static_cast<quint16>(m_o.port), QAbstractSocket::ReuseAddressHint)) {
            *error = QStringLiteral("cannot hold %1:%2: %3")
                         .arg(m_o.listen)
                         .arg(m_o.port)
                         .arg(m_holder->errorString());
            return false;
        }
        port = m_holder->localPort();
    } else {
        m_server = new SimListener(this);
        if (!m_server->listen(address, static_cast<quint16>(m_o.port))) {
            *error = QStringLiteral("cannot listen on %1:%2: %3")
                         .arg(m_o.listen)
                         .arg(m_o.port)
                         .arg(m_server->errorString());
            return false;
        }
        if (m_o.noRead)
            SimPlatform::shrinkReceiveBuffer(m_server->socketDescriptor(), 1024);
        Guard::Bind(m_server, &SimListener::accepted, this, [this](qintptr d) { accept(d); });
        port = m_server->serverPort();
    }
    emit event(QJsonObject{
        {QStringLiteral("type"), QStringLiteral("listening")},
        {QStringLiteral("address"), m_o.listen},
        {QStringLiteral("port"), port},
        {QStringLiteral("mode"), m_o.telnet ? QStringLiteral("telnet") : QStringLiteral("raw")},
        {QStringLiteral("refusing"), m_o.refuse},
        {QStringLiteral("no_read"), m_o.noRead},
        {QStringLiteral("max_connections"), m_o.maxConnections},
        {QStringLiteral("kick_old"), m_o.kickOld},
    });
    return true;
}

// The tty counterpart of startTcp. Here the line stands for one connection with the number 1,
// which is opened in the monitor at once and does not go through accept() or m_conns.
bool Simulator::startTty(QString* error)
{
    m_tty = new TtyLine(this);
    QString path = m_o.serialPath;
    const bool pty = m_o.source == SimOptions::Source::Pty;
    if (pty ? !m_tty->openPty(m_o.baud, &path, error) : !m_tty->openSerial(path, m_o.baud, error))
        return false;
    // The null stands for "no client": received() then skips Telnet and feeds the monitor under
    // number 0.
    Guard::Bind(m_tty, &TtyLine::bytesArrived, this,
                [this](const QByteArray& bytes) { received(bytes, epochMs(), nullptr); });
    // The line opened with the simulator, so its age is measured from the start of the run and not
    // from a connection's opening time.
    Guard::Bind(m_tty, &TtyLine::failed, this, [this](const QString& message) {
        const double now = epochMs();
        m_monitor->lineClosed(localMs(now));
        emit event(QJsonObject{{QStringLiteral("type"), QStringLiteral("disconnect")},
                               {QStringLiteral("conn"), 1},
                               {QStringLiteral("reason"), message},
                               {QStringLiteral("after_s"), ms((now - m_wallAtStart) / 1000.0)},
                               {QStringLiteral("epoch_ms"), static_cast<qint64>(now)}});
    });
    if (m_o.noRead)
        m_tty->setReading(false);
    QJsonObject opened{{QStringLiteral("type"), pty ? QStringLiteral("pty") : QStringLiteral("serial")},
                       {QStringLiteral("path"), path}};
    if (!pty)
        opened.insert(QStringLiteral("baud"), m_o.baud);
    emit event(opened);
    // A serial line counts as connected for as long as it is open.
    const double now = epochMs();
    m_monitor->lineOpened(localMs(now));
    ++m_connects;
    emit event(QJsonObject{{QStringLiteral("type"), QStringLiteral("connect")},
                           {QStringLiteral("conn"), 1},
                           {QStringLiteral("peer"), path},
                           {QStringLiteral("epoch_ms"), static_cast<qint64>(now)}});
    return true;
}

// Takes over a raw descriptor, which is ours to close until a QTcpSocket has accepted it. Either
// the newcomer clears the line (kickOld) or it must fit under the limit, so m_conns does not grow
// beyond maxConnections.
void Simulator::accept(qintptr descriptor)
{
    // A connection may still be handed over while the simulator is shutting down; it gets no
    // events, as "exit" is meant to be the last one.
    if (m_stopped) {
        SimPlatform::closeSocket(descriptor);
        return;
    }
    if (m_o.kickOld) {
        // The newest client wins, as after a client's reconnect.
        while (!m_conns.empty())
            dropConnection(m_conns.front().get(), QStringLiteral("replaced by a newer connection"));
    } else if (static_cast<int>(m_conns.size()) >= m_o.maxConnections) {
        refuse(descriptor);
        return;
    }

    auto c = std::make_unique<Connection>();
    c->id = ++m_connects;
    c->socket = new QTcpSocket(this);
    if (m_o.noRead)
        c->socket->setReadBufferSize(1); // the socket stops taking bytes from the system after one
    // On failure the socket did not take the descriptor, so both have to be released separately.
    // The connection is not in m_conns yet, which is why dropConnection() has no part in this.
    if (!c->socket->setSocketDescriptor(descriptor)) {
        emit event(QJsonObject{{QStringLiteral("type"), QStringLiteral("error")},
                               {QStringLiteral("message"), c->socket->errorString()}});
        delete c->socket;
        SimPlatform::closeSocket(descriptor);
        return;
    }
    c->socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    c->peer = QStringLiteral("%1:%2").arg(c->socket->peerAddress().toString()).arg(c->socket->peerPort());
    c->openedEpochMs = epochMs();
    // Taken before the move, which leaves c empty. The Connection itself stays at its place on the
    // heap when m_conns shifts its pointers, so the handlers below can keep this address until
    // dropConnection() lets it go.
    Connection* conn = c.get();
    m_conns.push_back(std::move(c));

    m_monitor->lineOpened(localMs(conn->openedEpochMs));
    emit event(QJsonObject{{QStringLiteral("type"), QStringLiteral("connect")},
                           {QStringLiteral("conn"), conn->id},
                           {QStringLiteral("peer"), conn->peer},
                           {QStringLiteral("epoch_ms"), static_cast<qint64>(conn->openedEpochMs)}});

    if (!m_o.noRead)
        Guard::Bind(conn->socket, &QTcpSocket::readyRead, this, [this, conn] { readConnection(conn); });
    // Only remembers the text, as the "disconnected" handler does the dropping and uses it as the
    // reason. The client closing normally is reported as an error by Qt too; leaving it out gives
    // "closed by the client".
    Guard::Bind(conn->socket, &QTcpSocket::errorOccurred, this, [this, conn](QAbstractSocket::SocketError e) {
        if (e != QAbstractSocket::RemoteHostClosedError)
            conn->error = conn->socket->errorString();
    });
    Guard::Bind(conn->socket, &QTcpSocket::disconnected, this, [this, conn] {
        if (!holds(conn))
            return;
        // Whatever was still buffered belongs to this connection.
        if (!m_o.noRead)
            readConnection(conn);
        dropConnection(conn, conn->error.isEmpty() ? QStringLiteral("closed by the client") : conn->error);
    });
    if (m_o.closeAfterS > 0) {
        conn->closeTimer.setSingleShot(true);
        conn->closeTimer.setTimerType(Qt::PreciseTimer);
        Guard::Bind(&conn->closeTimer, &QTimer::timeout, this,
                    [this, conn] { dropConnection(conn, QStringLiteral("close-after")); });
        conn->closeTimer.start(static_cast<int>(std::lround(m_o.closeAfterS * 1000)));
    }
    if (m_o.telnet) {
        // The opening commands go out in one write but are reported one by one.
        const auto opening = conn->telnet.opening();
        QByteArray bytes;
        for (const auto& cmd : opening)
            bytes.append(cmd.bytes.data(), static_cast<qsizetype>(cmd.bytes.size()));
        conn->socket->write(bytes);
        emitTelnet(opening, conn->id);
    }
}

// Turns away a connection beyond the limit without giving it a number or an entry in m_conns, so
// the monitor does not hear of it.
void Simulator::refuse(qintptr descriptor)
{
    // Closed before anything is read, as a device server whose connections are all taken turns one away.
    ++m_refused;
    QString peer;
    QTcpSocket socket;
    // Once the socket has the descriptor it also closes it. The peer has to be read before
    // abort(), which clears it; when the socket does not take the descriptor, the peer stays empty
    // in the event.
    if (socket.setSocketDescriptor(descriptor)) {
        peer = QStringLiteral("%1:%2").arg(socket.peerAddress().toString()).arg(socket.peerPort());
        socket.abort();
    } else {
        SimPlatform::closeSocket(descriptor);
    }
    emit event(QJsonObject{{QStringLiteral("type"), QStringLiteral("refused")},
                           {QStringLiteral("peer"), peer},
                           {QStringLiteral("clients"), static_cast<int>(m_conns.size())},
                           {QStringLiteral("epoch_ms"), static_cast<qint64>(epochMs())}});
}

// Compares addresses and does not look into conn, so it may be asked about a connection that has
// already been deleted.
bool Simulator::holds(const Connection* conn) const
{
    for (const auto& c : m_conns)
        if (c.get() == conn)
            return true;
    return false;
}

void Simulator::readConnection(Connection* conn)
{
    if (!holds(conn))
        return;
    // The time is taken before the bytes are copied, so that it lies close to their arrival. All
    // bytes of one read share it.
    const double now = epochMs();
    const QByteArray bytes = conn->socket->readAll();
    if (!bytes.isEmpty())
        received(bytes, now, conn);
}

// The one way into the monitor for clients and ttys alike. With Telnet, the commands are taken out
// first and the answers sent back to that same client; only the plain data reaches the clock.
void Simulator::received(const QByteArray& bytes, double epoch, Connection* from)
{
    std::string_view data(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // Declared outside the Telnet branch because data points into it afterwards; inside, it would
    // be gone before the monitor reads it.
    std::string plain;
    if (m_o.telnet && from) {
        std::vector<Sim::TelnetCommand> commands;
        from->telnet.feed(data, plain, commands);
        QByteArray replies;
        for (const auto& c : commands)
            if (c.outgoing)
                replies.append(c.bytes.data(), static_cast<qsizetype>(c.bytes.size()));
        if (!replies.isEmpty())
            from->socket->write(replies);
        emitTelnet(commands, from->id);
        data = plain;
    }
    // The clock reads one line: every client's bytes go onto it in the order they came.
    m_monitor->feed(data, localMs(epoch), from ? from->id : 0);
    // lastFrames() covers only the feed just made, so it has to be read before the next bytes go
    // in.
    for (const auto& f : m_monitor->lastFrames())
        emit frameShown(qs(f.displayText()));
}

void Simulator::emitTelnet(const std::vector<Sim::TelnetCommand>& commands, int conn)
{
    for (const auto& c : commands) {
        QJsonObject o{{QStringLiteral("type"), QStringLiteral("telnet")},
                      {QStringLiteral("conn"), conn},
                      {QStringLiteral("dir"), c.outgoing ? QStringLiteral("out") : QStringLiteral("in")},
                      {QStringLiteral("hex"), qs(c.hex())},
                      {QStringLiteral("text"), qs(c.text)}};
        // The "answer" field makes sense only for what the client sent, and the terminal type only
        // where a command carried one, so other events leave these keys out.
        if (!c.outgoing)
            o.insert(QStringLiteral("answer"), c.answer);
        if (!c.terminalType.empty())
            o.insert(QStringLiteral("terminal_type"), qs(c.terminalType));
        emit event(o);
    }
}

// The one way out for a connection that accept() has taken in. A pointer that is no longer in
// m_conns is ignored, so a second call does nothing. With countCutFrame false the monitor is not
// told, and a frame in progress is not counted as partial.
void Simulator::dropConnection(Connection* conn, const QString& reason, bool countCutFrame)
{
    const auto it =
        std::find_if(m_conns.begin(), m_conns.end(), [conn](const auto& c) { return c.get() == conn; });
    if (it == m_conns.end())
        return;
    // Moved out before the erase, so the connection lives to the end of this function while
    // holds() already denies it.
    std::unique_ptr<Connection> c = std::move(*it);
    m_conns.erase(it);
    c->closeTimer.stop();
    // Comes before abort(), which makes the socket signal "disconnected" and would call our own
    // handler again. The socket is deleted later because this often runs inside one of its
    // signals.
    QObject::disconnect(c->socket, nullptr, this, nullptr);
    c->socket->abort();
    c->socket->deleteLater();
    const double now = epochMs();
    if (countCutFrame)
        m_monitor->lineClosed(localMs(now));
    emit event(QJsonObject{{QStringLiteral("type"), QStringLiteral("disconnect")},
                           {QStringLiteral("conn"), c->id},
                           {QStringLiteral("reason"), reason},
                           {QStringLiteral("after_s"), ms((now - c->openedEpochMs) / 1000.0)},
                           {QStringLiteral("epoch_ms"), static_cast<qint64>(now)}});
}

void Simulator::flood()
{
    const double now = epochMs();
    // Keeps the fraction for the next tick: at 120 bytes per second, 20 ms make 2.4, so 2 bytes go
    // out and 0.4 stays; the next ticks have 2.8 and 3.2 and send 2 and 3.
    m_floodOwed += (now - m_floodLastMs) * m_o.floodBytesPerSecond / 1000.0;
    m_floodLastMs = now;
    const auto n = static_cast<qsizetype>(m_floodOwed);
    if (n <= 0)
        return;
    m_floodOwed -= static_cast<double>(n);
    QByteArray garbage(n, Qt::Uninitialized);
    auto* rng = QRandomGenerator::global();
    for (auto& b : garbage)
        b = static_cast<char>(rng->bounded(256));
    // In Telnet a byte 255 starts a command, and doubled it stands for itself. The block may grow
    // beyond n, and the bytes added count as sent.
    if (m_o.telnet)
        garbage.replace("\xff", 1, "\xff\xff", 2); // garbage, but not Telnet commands
    if (m_tty) {
        m_floodSent += m_tty->writeSome(garbage);
    } else {
        // A share-mode device server sends what comes off the line to every client. One that does not
        // read makes us drop rather than buffer without end.
        for (const auto& c : m_conns)
            if (c->socket->bytesToWrite() < 65536)
                m_floodSent += c->socket->write(garbage);
    }
}

void Simulator::scheduleSecondTick()
{
    const double local = localMs(epochMs());
    // Example: 456.3 ms into the second leaves 543.7, rounded up to 544, plus 2 makes 546 ms.
    // Computing the wait anew for each tick keeps small delays from adding up.
    const double intoSecond = std::fmod(local, 1000.0);
    // A little past the boundary, so everything read before it is in.
    m_secondTimer.start(static_cast<int>(std::ceil(1000.0 - intoSecond)) + 2);
}

// One call can bring several reports, when the event loop was held up for longer than a second;
// each becomes an event of its own.
void Simulator::emitSeconds(double local)
{
    for (const auto& r : m_monitor->advanceTo(local))
        emit event(secondJson(r, m_utcOffsetMs));
}

// The order matters: the finished seconds are converted with the offset their local times were
// made with, and only then is it renewed. The next boundary is worked out with the new one.
void Simulator::secondTick()
{
    emitSeconds(localMs(epochMs()));
    updateUtcOffset();
    scheduleSecondTick();
}

// Ends the run, whatever the reason, and does so once; later calls return at once. The finished
// seconds go out first, then a "disconnect" for each client, then the totals, so that a script can
// treat "exit" as the end of the stream.
void Simulator::stop(const QString& reason)
{
    if (m_stopped)
        return;
    // Set before anything is closed, so that accept() turns away a connection arriving from here
    // on.
    m_stopped = true;
    m_secondTimer.stop();
    m_durationTimer.stop();
    m_floodTimer.stop();
    const double now = epochMs();
    emitSeconds(localMs(now));
    while (!m_conns.empty()) // a frame we cut off ourselves is no line fault
        dropConnection(m_conns.front().get(), QStringLiteral("exit"), false);
    if (m_tty)
        m_tty->close();
    if (m_server)
        m_server->close();
    const auto& t = m_monitor->totals();
    emit event(QJsonObject{{QStringLiteral("type"), QStringLiteral("exit")},
                           {QStringLiteral("reason"), reason},
                           {QStringLiteral("bytes"), t.bytes},
                           {QStringLiteral("frames"), t.frames},
                           {QStringLiteral("partial"), t.partial},
                           {QStringLiteral("invalid"), t.invalid},
                           {QStringLiteral("stray"), t.stray},
                           {QStringLiteral("mixed"), t.mixed},
                           {QStringLiteral("connects"), m_connects},
                           {QStringLiteral("refused"), m_refused},
                           {QStringLiteral("flood_bytes"), m_floodSent}});
    // Leaves the event loop with code 0 for each reason that leads here.
    QCoreApplication::exit(0);
}
