// The real simulator process, driven the way the clock program drives a device server: a TCP client on
// 127.0.0.1 in raw and Telnet mode, and a writer on its pseudo-terminal.
#include <QtTest>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include "SimProcess.h"
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <memory>
#include <vector>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// Builds a byte string from numbers 0 to 255, as the Telnet test needs. Zero bytes are kept as
// data, where a plain C string would end at the first one; taking int spares a cast for values
// above 127.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

// Waits for the start of a fresh second, so six paced frames fall into it on an idle machine.
void waitForSecondStart()
{
    // The sleep runs to 13 ms past the next full second. At 250 ms into a second it lasts 763 ms;
    // at exactly 0 ms it lasts 1013 ms, so a whole second is waited even then.
    const int ms = static_cast<int>(QDateTime::currentMSecsSinceEpoch() % 1000);
    QThread::msleep(static_cast<unsigned long>(1000 - ms + 13));
}

// Sends bytes one at a time about 13 ms apart, as the clock program paces them.
void pace(QTcpSocket& socket, const QByteArray& text)
{
    // Each byte is flushed before the pause, since nothing runs an event loop here to send it
    // later. The pause is a lower bound: a busy machine stretches the gaps, so callers must not
    // rely on how many frames fit into one second.
    for (char c : text) {
        socket.write(&c, 1);
        socket.waitForBytesWritten(1000);
        QThread::msleep(13);
    }
}

// One-line JSON for failure messages, so that a failed check shows the whole event.
QString compact(const QJsonObject& o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Adds up one counter over the given reports. A report without the key adds 0, so a misspelt key
// shows up as a wrong total and not as an error.
int sum(const QList<QJsonObject>& seconds, const char* key)
{
    int n = 0;
    for (const auto& s : seconds)
        n += s.value(QLatin1String(key)).toInt();
    return n;
}

// What one client sends at one step; line: the data bytes of it that reach the line (Telnet commands
// do not), -1 for all of them.
struct Send
{
    // Zero-based index into the test's list of clients. The simulator's own conn numbers start at
    // 1.
    int client = 0;
    QByteArray bytes;
    // Set by hand only where Telnet bytes are in the send: "X12" followed by a lone 255 is four
    // bytes, of which 3 reach the line.
    int line = -1;
};
using Sends = QList<Send>;

// Waits (generously) until the simulator's seconds have reported total data bytes on the line: what was
// sent before is on the line, so what is sent next comes after it in the line's order.
bool waitForLineBytes(SimProcess& sim, int total)
{
    // total counts from the start of the simulator, not from the last call, so callers pass a
    // running sum: 13 after the first write, then 33 after 20 more. Since the bytes are seen
    // through the per-second reports, a call may take until the current second has been reported.
    QDeadlineTimer deadline(20000);
    while (sum(sim.of(QStringLiteral("second")), "bytes") < total) {
        // A simulator that has ended can report nothing more, so the wait is given up at once and
        // not after the full 20 seconds.
        if (deadline.hasExpired() || sim.process().state() == QProcess::NotRunning)
            return false;
        // Waits in slices of at most 100 ms, so that the sum, the deadline and the process state
        // are looked at again even when no output comes.
        sim.process().waitForReadyRead(100);
    }
    return true;
}

// Connects clients one after another to the simulator and waits until it has taken each one.
bool connectClients(SimProcess& sim, std::vector<std::unique_ptr<QTcpSocket>>& clients, int n)
{
    const auto port = static_cast<quint16>(sim.port());
    for (int i = 0; i < n; ++i) {
        auto client = std::make_unique<QTcpSocket>();
        // Turns off the gathering of small writes, so that a short send goes out at once.
        client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        client->connectToHost(QHostAddress::LocalHost, port);
        if (!client->waitForConnected(10000))
            return false;
        // The number expected from the simulator follows from the list size, so the list must hold
        // each client accepted so far, dropped ones included. With one client in it, the next must
        // be reported as conn 2.
        const int conn = static_cast<int>(clients.size()) + 1;
        // A finished TCP connect only means that the system took the connection. Waiting for the
        // simulator's own event before the next client starts keeps its numbering in step with the
        // list.
        if (sim.waitFor(
                   QStringLiteral("connect"),
                   [conn](const QJsonObject& c) { return c.value(QStringLiteral("conn")).toInt() == conn; })
                .isEmpty())
            return false;
        clients.push_back(std::move(client));
    }
    return true;
}

// Largest value of one counter over the reports; 0 for an empty list or a missing key.
int most(const QList<QJsonObject>& seconds, const char* key)
{
    int n = 0;
    for (const auto& s : seconds)
        n = std::max(n, s.value(QLatin1String(key)).toInt());
    return n;
}

} // namespace

// Lets a Sends value travel through a test data column, which stores it as a QVariant. The macro
// has to stand at global scope, outside the unnamed namespace above.
Q_DECLARE_METATYPE(Sends)

class TestSimProcess : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs private slots in the order they are declared. Each test starts its own
    // simulator process, so the order carries no state from one to the next.
    void rawFramesAreCountedAndTimed();
    void telnetNegotiationIsOpenedAndAnswersReported();
    void closeAfterDropsTheClient();
    void refuseGivesConnectionRefused();
    void noReadLetsTheSenderBackUp();
    void ptyTakesFramesFromItsSlave();
    void consoleShowsWhatTheClockShowsWithoutADisplay();

    // A slot named after a test with _data added is not a test itself: it fills the table, and the
    // test of that name then runs once for each row.
    void sharedLineMergesClientsInArrivalOrder_data();
    void sharedLineMergesClientsInArrivalOrder();
    void connectionBeyondTheLimitIsRefused_data();
    void connectionBeyondTheLimitIsRefused();
    void newClientDropsTheOldOne_data();
    void newClientDropsTheOldOne();

    void helpListsEveryOption();
    void badOptionsAreRefused_data();
    void badOptionsAreRefused();
};

void TestSimProcess::rawFramesAreCountedAndTimed()
{
    SimProcess sim;
    // Port 0 lets the system pick a free port, so tests can run side by side; the number is then
    // asked from sim.port().
    sim.start({QStringLiteral("--port"), QStringLiteral("0")});
    const int port = sim.port();
    QVERIFY(port > 0);

    QTcpSocket client;
    // Without this, single bytes could be held back and sent in one packet, and the gaps between
    // characters measured by the simulator would mean nothing.
    client.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    client.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    QVERIFY(client.waitForConnected(10000));
    const QJsonObject connect = sim.waitFor(QStringLiteral("connect"));
    QCOMPARE(connect.value(QStringLiteral("peer")).toString(),
             QStringLiteral("127.0.0.1:%1").arg(client.localPort()));

    // The time must be read after this wait: the frames name the second in which they are sent,
    // and reading it earlier would put them one second behind.
    waitForSecondStart();
    const QTime now = QTime::currentTime();
    const QByteArray frame = "X" + now.toString(QStringLiteral("HHmmss")).toLatin1() + "000";
    // 64 bytes in all: a "~" that belongs to no frame, six frames of ten characters and three
    // characters of a seventh. At 13 ms each this takes at least 832 ms, which just fits into the
    // second.
    pace(client, "~" + frame.repeated(6) + "X12");
    client.disconnectFromHost();
    QVERIFY(!sim.waitFor(QStringLiteral("disconnect")).isEmpty());
    // The second in which the line went away has ended.
    const qint64 closedAt = QDateTime::currentMSecsSinceEpoch();
    // The last bytes may lie in a second that is still running when the disconnect is reported. A
    // report later than closedAt shows that this second has been counted too, so the sums below
    // are complete.
    QVERIFY(!sim.waitFor(QStringLiteral("second"),
                         [&](const QJsonObject& s) {
                             return s.value(QStringLiteral("epoch_ms")).toInteger() > closedAt;
                         })
                 .isEmpty());

    // Only seconds with data are kept, so that the first in the list is the one in which the first
    // frame began to arrive.
    QList<QJsonObject> fed;
    for (const auto& s : sim.of(QStringLiteral("second")))
        if (s.value(QStringLiteral("bytes")).toInt() > 0)
            fed << s;
    QVERIFY(!fed.isEmpty());
    // The totals are taken over several seconds because a slow machine may spread the frames over
    // more than one.
    QCOMPARE(sum(fed, "frames"), 6);
    QCOMPARE(sum(fed, "partial"), 1); // the "X12" cut off by the disconnect
    QCOMPARE(sum(fed, "stray"), 1);
    QCOMPARE(sum(fed, "invalid"), 0);
    QCOMPARE(sum(fed, "bytes"), 64);

    const QJsonObject first = fed.first();
    QVERIFY(first.value(QStringLiteral("connected")).toBool());
    QCOMPARE(first.value(QStringLiteral("frame")).toString(), QString::fromLatin1(frame));
    QCOMPARE(first.value(QStringLiteral("time")).toString(), now.toString(QStringLiteral("HH:mm:ss")));
    // Sent in the second it names; a very busy machine may push it into the next.
    const int behind = first.value(QStringLiteral("frame_minus_local_s")).toInt(99);
    QVERIFY2(behind == 0 || behind == -1, qPrintable(QString::number(behind)));
    QVERIFY(first.value(QStringLiteral("first_char_ms")).isDouble());
    const int frames = first.value(QStringLiteral("frames")).toInt();
    // Ten characters have nine gaps between them. Gaps between two frames and those inside the
    // cut-off "X12" are not counted: six frames give 54.
    QCOMPARE(first.value(QStringLiteral("ici_n")).toInt(), frames * 9);
    // A default of -1 stands for a missing figure and breaks the chain of comparisons below. Only
    // the order of the four is checked, as their size depends on how busy the machine is.
    const double min = first.value(QStringLiteral("ici_min_ms")).toDouble(-1);
    const double median = first.value(QStringLiteral("ici_median_ms")).toDouble(-1);
    const double p99 = first.value(QStringLiteral("ici_p99_ms")).toDouble(-1);
    const double max = first.value(QStringLiteral("ici_max_ms")).toDouble(-1);
    QVERIFY(0 <= min && min <= median && median <= p99 && p99 <= max);

    QVERIFY(sim.terminate());
    // The exit event carries the totals of the whole run, so they can be compared with what the
    // seconds added up to.
    const QJsonObject exit = sim.waitFor(QStringLiteral("exit"));
    QCOMPARE(exit.value(QStringLiteral("reason")).toString(), QStringLiteral("SIGTERM"));
    QCOMPARE(exit.value(QStringLiteral("frames")).toInt(), 6);
    QCOMPARE(exit.value(QStringLiteral("connects")).toInt(), 1);
    QCOMPARE(sim.badLines(), 0);
}

void TestSimProcess::telnetNegotiationIsOpenedAndAnswersReported()
{
    SimProcess sim;
    sim.start({QStringLiteral("--telnet"), QStringLiteral("--port"), QStringLiteral("0")});
    const int port = sim.port();
    QCOMPARE(sim.waitFor(QStringLiteral("listening")).value(QStringLiteral("mode")).toString(),
             QStringLiteral("telnet"));

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    QVERIFY(client.waitForConnected(10000));
    QByteArray got;
    // Five commands of three bytes: the server offers echo and suppress-go-ahead (255 251) and
    // asks for binary, terminal type and window size (255 253).
    const QByteArray opening = bytes({255, 251, 1, 255, 251, 3, 255, 253, 0, 255, 253, 24, 255, 253, 31});
    // TCP may deliver the 15 bytes in pieces, so each try appends what has come since the last.
    // Testing for at least that size and then comparing exactly also catches surplus bytes that
    // came along.
    QTRY_VERIFY_WITH_TIMEOUT((got += client.readAll()).size() >= opening.size(), 10000);
    QCOMPARE(got, opening);

    // Answer as a client that wants binary transmission and a terminal type and nothing else.
    client.write(bytes({255, 253, 1, 255, 253, 3, 255, 251, 0, 255, 251, 24, 255, 252, 31}));
    // The opening has been checked; what is collected from here on must be the request for the
    // terminal type alone.
    got.clear();
    // Subnegotiation for option 24 with code 1, SEND. It may come only after the client has agreed
    // to the option with 255 251 24.
    const QByteArray send = bytes({255, 250, 24, 1, 255, 240});
    QTRY_VERIFY_WITH_TIMEOUT((got += client.readAll()).size() >= send.size(), 10000);
    QCOMPARE(got, send);
    // Answer and frame go out in one write, so the first "X" follows directly on the closing 255
    // 240. A decoder that ends the subnegotiation a byte early or late would damage the frame.
    client.write(bytes({255, 250, 24, 0}) + "vt100" + bytes({255, 240}) + "X010203000");

    // Several telnet events come before this one; only the answer with the name carries the
    // terminal_type field.
    const QJsonObject ttype = sim.waitFor(QStringLiteral("telnet"), [](const QJsonObject& t) {
        return t.contains(QStringLiteral("terminal_type"));
    });
    QCOMPARE(ttype.value(QStringLiteral("terminal_type")).toString(), QStringLiteral("vt100"));
    QCOMPARE(ttype.value(QStringLiteral("hex")).toString(),
             QStringLiteral("FF FA 18 00 76 74 31 30 30 FF F0"));

    QStringList in, out;
    for (const auto& t : sim.of(QStringLiteral("telnet"))) {
        const QString line =
            t.value(QStringLiteral("hex")).toString() + " " + t.value(QStringLiteral("text")).toString();
        if (t.value(QStringLiteral("dir")).toString() == QLatin1String("in")) {
            // The client sent nothing on its own account, so each incoming command must be marked
            // as an answer to one from the simulator.
            QVERIFY2(t.value(QStringLiteral("answer")).toBool(), qPrintable(line));
            in << line;
        } else {
            out << line;
        }
    }
    // Order counts as well as content: both lists must follow the order in which the commands were
    // written, with the subnegotiation last.
    QCOMPARE(in, (QStringList{"FF FD 01 IAC DO ECHO", "FF FD 03 IAC DO SUPPRESS-GO-AHEAD",
                              "FF FB 00 IAC WILL BINARY", "FF FB 18 IAC WILL TERMINAL-TYPE",
                              "FF FC 1F IAC WONT NAWS",
                              "FF FA 18 00 76 74 31 30 30 FF F0 IAC SB TERMINAL-TYPE IS \"vt100\" IAC SE"}));
    QCOMPARE(out,
             (QStringList{"FF FB 01 IAC WILL ECHO", "FF FB 03 IAC WILL SUPPRESS-GO-AHEAD",
                          "FF FD 00 IAC DO BINARY", "FF FD 18 IAC DO TERMINAL-TYPE", "FF FD 1F IAC DO NAWS",
                          "FF FA 18 01 FF F0 IAC SB TERMINAL-TYPE SEND IAC SE"}));

    // The negotiation is not mistaken for line data: the frame behind it is whole and nothing is stray.
    const QJsonObject second = sim.waitFor(QStringLiteral("second"), [](const QJsonObject& s) {
        // Seconds without a frame are reported too and have to be passed over.
        return s.value(QStringLiteral("frames")).toInt() > 0;
    });
    QCOMPARE(second.value(QStringLiteral("frame")).toString(), QStringLiteral("X010203000"));
    QCOMPARE(second.value(QStringLiteral("stray")).toInt(), 0);
    // Just the ten characters of the frame; the Telnet bytes before it do not count as line data.
    QCOMPARE(second.value(QStringLiteral("bytes")).toInt(), 10);
    QVERIFY(sim.terminate());
}

void TestSimProcess::closeAfterDropsTheClient()
{
    SimProcess sim;
    sim.start({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--close-after"),
               QStringLiteral("1")});
    QTcpSocket client;
    // The spy is set up before connecting, so that the disconnect cannot slip by unseen.
    QSignalSpy closed(&client, &QTcpSocket::disconnected);
    client.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(sim.port()));
    QVERIFY(client.waitForConnected(10000));
    QVERIFY(closed.wait(20000));
    const QJsonObject d = sim.waitFor(QStringLiteral("disconnect"));
    QCOMPARE(d.value(QStringLiteral("reason")).toString(), QStringLiteral("close-after"));
    // Dropped when the time was up, not at once.
    QVERIFY2(d.value(QStringLiteral("after_s")).toDouble() >= 0.9, qPrintable(compact(d)));

    // The port stays open for the client's next attempt.
    QTcpSocket again;
    again.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(sim.port()));
    QVERIFY(again.waitForConnected(10000));
    // The number tells this connection from the first one, which was reported by the same kind of
    // event.
    QVERIFY(!sim.waitFor(QStringLiteral("connect"),
                         [](const QJsonObject& c) { return c.value(QStringLiteral("conn")).toInt() == 2; })
                 .isEmpty());
    QVERIFY(sim.terminate());
}

void TestSimProcess::refuseGivesConnectionRefused()
{
    SimProcess sim;
    sim.start({QStringLiteral("--refuse"), QStringLiteral("--port"), QStringLiteral("0")});
    const int port = sim.port();
    // A port is named in this mode too; without one there would be nothing to try to connect to.
    QVERIFY(port > 0);
    QVERIFY(sim.waitFor(QStringLiteral("listening")).value(QStringLiteral("refusing")).toBool());
    QTcpSocket client;
    QSignalSpy errors(&client, &QTcpSocket::errorOccurred);
    client.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    // The refusal arrives as an error signal through the event loop, which wait() runs.
    QVERIFY(errors.wait(10000));
    QCOMPARE(client.error(), QAbstractSocket::ConnectionRefusedError);
    QVERIFY(sim.terminate());
    QCOMPARE(sim.waitFor(QStringLiteral("exit")).value(QStringLiteral("connects")).toInt(), 0);
}

void TestSimProcess::noReadLetsTheSenderBackUp()
{
    SimProcess sim;
    sim.start({QStringLiteral("--no-read"), QStringLiteral("--port"), QStringLiteral("0")});
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(sim.port()));
    QVERIFY(client.waitForConnected(10000));
    QVERIFY(!sim.waitFor(QStringLiteral("connect")).isEmpty());
    // 8 MiB, meant to be far more than the system's send and receive buffers take, so that the
    // rest has to stay with the sender.
    const qint64 total = 8 * 1024 * 1024;
    // This only queues the data in the socket object; it moves to the system in the loop below as
    // far as there is room.
    client.write(QByteArray(total, 'X'));
    // Let the system move what it will; a reader would have taken all of it by now.
    for (int i = 0; i < 20; ++i) {
        // Returns early when something was written and after 100 ms when nothing could be, so the
        // loop waits about two seconds at most.
        client.waitForBytesWritten(100);
        QCoreApplication::processEvents();
    }
    // bytesToWrite() counts what the system has not yet taken. More than 4 MiB must be left, which
    // allows for large system buffers without passing if the data is being read.
    QVERIFY2(client.bytesToWrite() > total / 2, qPrintable(QString::number(client.bytesToWrite())));
    QVERIFY(sim.terminate());
    QVERIFY(sim.waitFor(QStringLiteral("exit")).value(QStringLiteral("bytes")).toInt() == 0);
}

void TestSimProcess::ptyTakesFramesFromItsSlave()
{
#ifndef Q_OS_UNIX
    QSKIP("pseudo-terminals are a Unix thing");
#else
    SimProcess sim;
    sim.start({QStringLiteral("--pty")});
    const QString path = sim.waitFor(QStringLiteral("pty")).value(QStringLiteral("path")).toString();
    QVERIFY(path.startsWith(QStringLiteral("/dev/")));
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test program.
    const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_NOCTTY);
    QVERIFY2(fd >= 0, qPrintable(path));
    const QByteArray frames = QByteArray("X235959000").repeated(3);
    // The 30 bytes go in with one unpaced write, which is why the test can expect them all in the
    // same second further down.
    QCOMPARE(::write(fd, frames.constData(), static_cast<size_t>(frames.size())), ssize_t(frames.size()));
    ::close(fd);

    const QJsonObject second = sim.waitFor(QStringLiteral("second"), [](const QJsonObject& s) {
        return s.value(QStringLiteral("frames")).toInt() > 0;
    });
    // Counts a single report, not a sum, so the three frames must not be split between seconds.
    QCOMPARE(second.value(QStringLiteral("frames")).toInt(), 3);
    QCOMPARE(second.value(QStringLiteral("time")).toString(), QStringLiteral("23:59:59"));
    QVERIFY(second.value(QStringLiteral("connected")).toBool());
    QVERIFY(sim.terminate());
#endif
}

// --console on a machine without a display: one line a second with the time the clock shows (kept while
// no frame comes) and the whole frames of that second.
void TestSimProcess::consoleShowsWhatTheClockShowsWithoutADisplay()
{
    // A plain QProcess, because the output here is text for a reader and not a stream of JSON
    // events.
    QProcess sim;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With these gone from the environment the program can find no display, even when the test
    // itself is run on a desktop.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    sim.setProcessEnvironment(env);
    sim.start(QStringLiteral(CORVANE_SIM_PATH),
              {QStringLiteral("--console"), QStringLiteral("--port"), QStringLiteral("0"),
               QStringLiteral("--duration"), QStringLiteral("60")});
    QVERIFY2(sim.waitForStarted(10000), qPrintable(sim.errorString()));
    QStringList lines;
    QByteArray buffer;
    // Index of the first line not yet looked at. Lines are used up whether they match or not, so
    // successive waits check the order of the output and one line cannot satisfy two of them.
    qsizetype next = 0;
    // Waits (generously) for the next line that matches, reading the lines in order.
    const auto waitForLine = [&](const QString& pattern) -> QRegularExpressionMatch {
        const QRegularExpression re(pattern);
        QDeadlineTimer deadline(20000);
        for (;;) {
            while (next < lines.size())
                if (const auto m = re.match(lines.at(next++)); m.hasMatch())
                    return m;
            // Looked at only after the lines already read have been tried. The empty match
            // returned has hasMatch() false, which the callers test.
            if (deadline.hasExpired() || sim.state() == QProcess::NotRunning)
                return {};
            sim.waitForReadyRead(100);
            buffer += sim.readAllStandardOutput();
            // Only complete lines are taken out. After "a\nb" the list gets "a", and "b" stays in
            // the buffer until its line end has arrived.
            for (qsizetype nl; (nl = buffer.indexOf('\n')) >= 0; buffer.remove(0, nl + 1))
                lines << QString::fromLocal8Bit(buffer.left(nl));
        }
    };
    const auto all = [&] { return lines.join(QLatin1Char('\n')); };

    // The port was left to the system, so it is caught from this line for the client to use.
    const auto listening = waitForLine(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+) \\(raw\\)$"));
    QVERIFY2(listening.hasMatch(), qPrintable(all() + QString::fromLocal8Bit(sim.readAllStandardError())));
    // Before any frame has come there is no time to show, so the line has dashes in its place.
    QVERIFY2(waitForLine(QStringLiteral("^--:--:--  frames 0  \\(not connected\\)$")).hasMatch(),
             qPrintable(all()));

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(listening.captured(1).toUShort()));
    QVERIFY(client.waitForConnected(10000));
    waitForSecondStart();
    pace(client, QByteArray("X235959000").repeated(3));
    // A busy machine may split the three frames over two seconds; each line counts its own.
    int frames = 0;
    // The pattern skips seconds with 0 frames and adds up the others, such as 1 and then 2.
    while (frames < 3) {
        const auto m = waitForLine(QStringLiteral("^23:59:59  frames ([1-3])$"));
        QVERIFY2(m.hasMatch(), qPrintable(all()));
        frames += m.captured(1).toInt();
    }
    // The loop may stop above 3, for instance after 2 and 2; this catches frames counted twice.
    QCOMPARE(frames, 3);
    // the clock stands still on the last time it was sent
    QVERIFY2(waitForLine(QStringLiteral("^23:59:59  frames 0$")).hasMatch(), qPrintable(all()));
    // nothing but the where, the seconds and the connection
    for (const QString& line : std::as_const(lines))
        QVERIFY2(!line.contains(QLatin1String("telnet")) && !line.startsWith(QLatin1Char('{')),
                 qPrintable(line));

    sim.terminate();
    // On Unix terminate() sends SIGTERM. A normal exit with code 0 shows that the program handles
    // the signal and ends itself; death by the signal would be reported as a crash.
    QVERIFY(sim.waitForFinished(20000));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
}

// Two clients on a share-mode line: the clock reads one line with both clients' bytes in the order they
// arrived, and counts the characters of frames in which both met.
void TestSimProcess::sharedLineMergesClientsInArrivalOrder_data()
{
    QTest::addColumn<bool>("telnet");
    QTest::addColumn<Sends>("sends");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("partial");
    QTest::addColumn<int>("invalid");
    QTest::addColumn<int>("stray");
    // Counts characters, not frames: a whole frame with bytes of both clients adds 10, a cut-off
    // one its own length.
    QTest::addColumn<int>("mixed");

    // 0's "X1234" cut by 1's "X"; 1's "X1234" and 0's "56000" make a whole frame; 1's "56000" is stray
    QTest::newRow("two senders' rounds spliced into one frame")
        << false << Sends{{0, "X1234"}, {1, "X1234"}, {0, "56000"}, {1, "56000"}} << 1 << 1 << 0 << 5 << 10;
    // The pieces join to X295959000. It has the full length and so counts as a frame, but hour 29
    // does not exist, so it counts as invalid as well.
    QTest::newRow("spliced into no time of day")
        << false << Sends{{0, "X2"}, {1, "9"}, {0, "5959000"}} << 1 << 0 << 1 << 0 << 10;
    // "X12" and "34" join to X1234, which the next X cuts short: one partial with 5 mixed
    // characters. The whole frame after it comes from client 0 alone and adds none, so mixed stays
    // at 5.
    QTest::newRow("a spliced run cut short by the next X")
        << false << Sends{{0, "X12"}, {1, "34"}, {0, "X235959000"}} << 1 << 1 << 0 << 0 << 5;
    // Taking turns alone mixes nothing, as each frame has a single sender.
    QTest::newRow("whole frames taking turns")
        << false << Sends{{0, "X010203000"}, {1, "X010204000"}, {0, "X010205000"}, {1, "X010206000"}} << 4
        << 0 << 0 << 0 << 0;
    // Client 0's IAC waits for its command byte, which client 1's "3" must not become.
    QTest::newRow("Telnet: each client's commands decoded on their own")
        << true << Sends{{0, "X12" + bytes({255}), 3}, {1, "3456000"}, {0, bytes({241}) + "X235959000", 10}}
        << 2 << 0 << 0 << 0 << 10;
}

void TestSimProcess::sharedLineMergesClientsInArrivalOrder()
{
    QFETCH(bool, telnet);
    QFETCH(Sends, sends);
    QFETCH(int, frames);
    QFETCH(int, partial);
    QFETCH(int, invalid);
    QFETCH(int, stray);
    QFETCH(int, mixed);

    SimProcess sim;
    QStringList args{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--max-connections"),
                     QStringLiteral("2")};
    if (telnet)
        args << QStringLiteral("--telnet");
    sim.start(args);
    const QJsonObject listening = sim.waitFor(QStringLiteral("listening"));
    QCOMPARE(listening.value(QStringLiteral("max_connections")).toInt(), 2);
    // The default is true, so a missing field fails here and is not taken for the expected false.
    QCOMPARE(listening.value(QStringLiteral("kick_old")).toBool(true), false);
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    QVERIFY(connectClients(sim, clients, 2));

    int line = 0;
    // Two sockets have no order between them, so each send must be seen on the line before the
    // next begins. Otherwise the bytes could arrive in another order and the expected counts would
    // not hold.
    for (const Send& send : sends) {
        QTcpSocket& client = *clients.at(static_cast<std::size_t>(send.client));
        client.write(send.bytes);
        QVERIFY(client.waitForBytesWritten(10000));
        // Running total for the wait below. In the Telnet row it goes 3, 10, 20, although 4, 7 and
        // 11 bytes are sent: 255 and 241 form a command and are left out.
        line += send.line < 0 ? static_cast<int>(send.bytes.size()) : send.line;
        QVERIFY2(waitForLineBytes(sim, line), qPrintable(QString::fromLatin1(send.bytes.toHex(' '))));
    }
    // Sharing the line must not cost either client its connection.
    for (const auto& client : clients)
        QCOMPARE(client->state(), QAbstractSocket::ConnectedState);

    QVERIFY(sim.terminate());
    const QJsonObject exit = sim.waitFor(QStringLiteral("exit"));
    QCOMPARE(exit.value(QStringLiteral("frames")).toInt(), frames);
    QCOMPARE(exit.value(QStringLiteral("partial")).toInt(), partial);
    QCOMPARE(exit.value(QStringLiteral("invalid")).toInt(), invalid);
    QCOMPARE(exit.value(QStringLiteral("stray")).toInt(), stray);
    QCOMPARE(exit.value(QStringLiteral("mixed")).toInt(), mixed);
    // Equal to the bytes sent less Telnet commands, so nothing was lost, doubled or counted late.
    QCOMPARE(exit.value(QStringLiteral("bytes")).toInt(), line);
    QCOMPARE(exit.value(QStringLiteral("connects")).toInt(), 2);
    QCOMPARE(exit.value(QStringLiteral("refused")).toInt(), 0);
    // The seconds count the same, and saw both clients on the line.
    const QList<QJsonObject> seconds = sim.of(QStringLiteral("second"));
    // The reports must include the last, unfinished second as well, or their sums would fall short
    // of the exit totals.
    QCOMPARE(sum(seconds, "mixed"), mixed);
    QCOMPARE(sum(seconds, "frames"), frames);
    QCOMPARE(most(seconds, "clients"), 2);
    // A client may be let go only because the simulator itself is ending.
    for (const auto& d : sim.of(QStringLiteral("disconnect")))
        QCOMPARE(d.value(QStringLiteral("reason")).toString(), QStringLiteral("exit"));
    QCOMPARE(sim.badLines(), 0);
}

void TestSimProcess::connectionBeyondTheLimitIsRefused_data()
{
    QTest::addColumn<int>("limit");
    // An explicit limit of 1 means that a newcomer is turned away. With no option at all the limit
    // is 1 too, but the newcomer then replaces the old client, as newClientDropsTheOldOne checks.
    QTest::newRow("one client keeps the line") << 1;
    QTest::newRow("three share the line, a fourth is refused") << 3;
}

void TestSimProcess::connectionBeyondTheLimitIsRefused()
{
    QFETCH(int, limit);

    SimProcess sim;
    sim.start({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--max-connections"),
               QString::number(limit)});
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    QVERIFY(connectClients(sim, clients, limit));

    QTcpSocket extra;
    QSignalSpy closed(&extra, &QTcpSocket::disconnected);
    extra.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(sim.port()));
    // The system takes the connection before the simulator sees it; the simulator then closes it.
    QVERIFY(extra.waitForConnected(10000));
    // Read while the socket is connected, since a closed socket no longer has its local port.
    const QString peer = QStringLiteral("127.0.0.1:%1").arg(extra.localPort());
    // wait() sees only signals that come after it is called, so one that has already arrived is
    // looked for first.
    QVERIFY(closed.count() > 0 || closed.wait(20000));
    const QJsonObject refused = sim.waitFor(QStringLiteral("refused"));
    QCOMPARE(refused.value(QStringLiteral("peer")).toString(), peer);
    // The refused connection is not part of this number.
    QCOMPARE(refused.value(QStringLiteral("clients")).toInt(), limit);

    // The clients on the line keep it.
    for (const auto& client : clients)
        QCOMPARE(client->state(), QAbstractSocket::ConnectedState);
    // Being connected is not enough: the client accepted last must also still be read after the
    // refusal.
    clients.back()->write("X010203000");
    QVERIFY(clients.back()->waitForBytesWritten(10000));
    QVERIFY(waitForLineBytes(sim, 10));

    QVERIFY(sim.terminate());
    const QJsonObject exit = sim.waitFor(QStringLiteral("exit"));
    QCOMPARE(exit.value(QStringLiteral("refused")).toInt(), 1);
    QCOMPARE(exit.value(QStringLiteral("connects")).toInt(), limit);
    QCOMPARE(exit.value(QStringLiteral("frames")).toInt(), 1);
    QCOMPARE(exit.value(QStringLiteral("mixed")).toInt(), 0);
    // The refused connection must not show up as a client in a second, not even briefly.
    QCOMPARE(most(sim.of(QStringLiteral("second")), "clients"), limit);
    QCOMPARE(sim.of(QStringLiteral("connect")).size(), limit);
    for (const auto& d : sim.of(QStringLiteral("disconnect")))
        QCOMPARE(d.value(QStringLiteral("reason")).toString(), QStringLiteral("exit"));
}

void TestSimProcess::newClientDropsTheOldOne_data()
{
    QTest::addColumn<QStringList>("options");
    // The three rows are different ways to ask for the same thing; the test expects the same
    // reported settings and behaviour from each.
    QTest::newRow("without options") << QStringList{};
    QTest::newRow("--kick-old") << QStringList{QStringLiteral("--kick-old")};
    QTest::newRow("--kick-old --max-connections 1") << QStringList{
        QStringLiteral("--kick-old"), QStringLiteral("--max-connections"), QStringLiteral("1")};
}

void TestSimProcess::newClientDropsTheOldOne()
{
    QFETCH(QStringList, options);

    SimProcess sim;
    sim.start(QStringList{QStringLiteral("--port"), QStringLiteral("0")} + options);
    const QJsonObject listening = sim.waitFor(QStringLiteral("listening"));
    QCOMPARE(listening.value(QStringLiteral("kick_old")).toBool(), true);
    QCOMPARE(listening.value(QStringLiteral("max_connections")).toInt(), 1);
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    QVERIFY(connectClients(sim, clients, 1));
    // The reference stays good when the list grows later on, because the list holds pointers and
    // the socket itself does not move.
    QTcpSocket& old = *clients.front();
    // a whole frame and one the new client cuts short
    old.write("X010203000X01");
    QVERIFY(old.waitForBytesWritten(10000));
    // Ten characters of the whole frame and the three of "X01". They must be on the line before
    // the new client comes, or the drop could lose them and change the counts.
    QVERIFY(waitForLineBytes(sim, 13));

    QSignalSpy oldClosed(&old, &QTcpSocket::disconnected);
    // The old client is still in the list, so the helper waits for conn 2.
    QVERIFY(connectClients(sim, clients, 1));
    QVERIFY(oldClosed.count() > 0 || oldClosed.wait(20000));
    QCOMPARE(old.state(), QAbstractSocket::UnconnectedState);
    const QJsonObject dropped = sim.waitFor(QStringLiteral("disconnect"));
    QCOMPARE(dropped.value(QStringLiteral("conn")).toInt(), 1);
    QCOMPARE(dropped.value(QStringLiteral("reason")).toString(),
             QStringLiteral("replaced by a newer connection"));

    QTcpSocket& young = *clients.back();
    young.write("X040506000X040507000");
    QVERIFY(young.waitForBytesWritten(10000));
    // 13 from the old client and 20 from the new one, as the total runs over both connections.
    QVERIFY(waitForLineBytes(sim, 33));
    QStringList times;
    // Each second lists the times of its whole frames, so joining the lists gives the frames in
    // order of arrival, however they were split over the seconds.
    for (const auto& second : sim.of(QStringLiteral("second")))
        for (const auto& t : second.value(QStringLiteral("times")).toArray())
            times << t.toString();
    QCOMPARE(times, (QStringList{"01:02:03", "04:05:06", "04:05:07"}));

    QVERIFY(sim.terminate());
    const QJsonObject exit = sim.waitFor(QStringLiteral("exit"));
    QCOMPARE(exit.value(QStringLiteral("frames")).toInt(), 3);
    // The "X01" left by the old client is closed off as a partial and not completed by the new
    // client's bytes, which is also why mixed is 0.
    QCOMPARE(exit.value(QStringLiteral("partial")).toInt(), 1);
    QCOMPARE(exit.value(QStringLiteral("mixed")).toInt(), 0);
    QCOMPARE(exit.value(QStringLiteral("connects")).toInt(), 2);
    QCOMPARE(exit.value(QStringLiteral("refused")).toInt(), 0);
    // Old and new must not be counted together, even in the second of the change.
    QCOMPARE(most(sim.of(QStringLiteral("second")), "clients"), 1);
}

void TestSimProcess::helpListsEveryOption()
{
    QProcess help;
    help.start(QStringLiteral(CORVANE_SIM_PATH), {QStringLiteral("--help")});
    QVERIFY(help.waitForFinished(20000));
    QCOMPARE(help.exitCode(), 0);
    const QString text = QString::fromLocal8Bit(help.readAllStandardOutput());
    // Looks for the bare names only, so the wording of the help can change freely. An option added
    // to the program has to be added here by hand.
    for (const char* option : {"--listen", "--port", "--telnet", "--serial", "--pty", "--baud", "--headless",
                               "--console", "--json", "--close-after", "--refuse", "--no-read",
                               "--max-connections", "--kick-old", "--flood", "--duration"})
        QVERIFY2(text.contains(QLatin1String(option)), option);
}

void TestSimProcess::badOptionsAreRefused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");

    // The arguments are split at single spaces, so no argument in these rows may itself contain
    // one.
    const auto row = [](const char* name, const QString& args, const char* message) {
        QTest::newRow(name) << args.split(QLatin1Char(' ')) << QString::fromLatin1(message);
    };
    row("--telnet with --pty", QStringLiteral("--pty --telnet"),
        "--telnet is for the network mode, not --serial or --pty");
    row("--console with --json", QStringLiteral("--console --json"),
        "--console and --json exclude each other");
    row("--kick-old with a limit above one", QStringLiteral("--kick-old --max-connections 2"),
        "--kick-old and --max-connections exclude each other");
    row("--max-connections 0", QStringLiteral("--max-connections 0"),
        "--max-connections needs a number of at least 1, not \"0\"");
    row("--max-connections not a number", QStringLiteral("--max-connections two"),
        "--max-connections needs a number of at least 1, not \"two\"");
    // A fraction has a message of its own, "a whole number", unlike 0 and "two" above.
    row("--max-connections not whole", QStringLiteral("--max-connections 1.5"),
        "--max-connections needs a whole number of at least 1, not \"1.5\"");
    row("--max-connections with --pty", QStringLiteral("--pty --max-connections 2"),
        "--max-connections is for the network mode, not --serial or --pty");
    row("--kick-old with --serial", QStringLiteral("--serial /dev/null --kick-old"),
        "--kick-old is for the network mode, not --serial or --pty");
    // One message covers the whole group of options that need an accepted connection, so it names
    // more than the one given.
    row("--max-connections with --refuse", QStringLiteral("--refuse --max-connections 2"),
        "--refuse accepts no connection, so --no-read, --flood, --close-after, --max-connections and "
        "--kick-old do not apply");
}

void TestSimProcess::badOptionsAreRefused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);

    QProcess bad;
    bad.start(QStringLiteral(CORVANE_SIM_PATH), args);
    QVERIFY(bad.waitForFinished(20000));
    QCOMPARE(bad.exitStatus(), QProcess::NormalExit);
    // Code 2 marks a wrong command line; --help ends with 0.
    QCOMPARE(bad.exitCode(), 2);
    // The whole error output is compared, so an added warning or a second message would also fail
    // the test.
    QCOMPARE(QString::fromLocal8Bit(bad.readAllStandardError()),
             QStringLiteral("corvaneclock-sim: %1\nTry --help.\n").arg(message));
    // The options must be turned down before anything is started, so no line about listening may
    // have been printed.
    QVERIFY(bad.readAllStandardOutput().isEmpty());
}

// Runs the tests with an event loop but without a GUI, so no display is needed. The include after
// it brings in the code generated for the Q_OBJECT class, which is needed because the class is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSimProcess)
#include "tst_simprocess.moc"
