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

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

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
    const int ms = static_cast<int>(QDateTime::currentMSecsSinceEpoch() % 1000);
    QThread::msleep(static_cast<unsigned long>(1000 - ms + 13));
}

// Sends bytes one at a time about 13 ms apart, as the clock program paces them.
void pace(QTcpSocket& socket, const QByteArray& text)
{
    for (char c : text) {
        socket.write(&c, 1);
        socket.waitForBytesWritten(1000);
        QThread::msleep(13);
    }
}

QString compact(const QJsonObject& o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

int sum(const QList<QJsonObject>& seconds, const char* key)
{
    int n = 0;
    for (const auto& s : seconds)
        n += s.value(QLatin1String(key)).toInt();
    return n;
}

} // namespace

class TestSimProcess : public QObject
{
    Q_OBJECT
private slots:
    void rawFramesAreCountedAndTimed();
    void telnetNegotiationIsOpenedAndAnswersReported();
    void closeAfterDropsTheClient();
    void refuseGivesConnectionRefused();
    void noReadLetsTheSenderBackUp();
    void ptyTakesFramesFromItsSlave();
    void consoleShowsWhatTheClockShowsWithoutADisplay();
    void helpAndBadOptions();
};

void TestSimProcess::rawFramesAreCountedAndTimed()
{
    SimProcess sim;
    sim.start({QStringLiteral("--port"), QStringLiteral("0")});
    const int port = sim.port();
    QVERIFY(port > 0);

    QTcpSocket client;
    client.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    client.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    QVERIFY(client.waitForConnected(10000));
    const QJsonObject connect = sim.waitFor(QStringLiteral("connect"));
    QCOMPARE(connect.value(QStringLiteral("peer")).toString(),
             QStringLiteral("127.0.0.1:%1").arg(client.localPort()));

    waitForSecondStart();
    const QTime now = QTime::currentTime();
    const QByteArray frame = "X" + now.toString(QStringLiteral("HHmmss")).toLatin1() + "000";
    pace(client, "~" + frame.repeated(6) + "X12");
    client.disconnectFromHost();
    QVERIFY(!sim.waitFor(QStringLiteral("disconnect")).isEmpty());
    // The second in which the line went away has ended.
    const qint64 closedAt = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(!sim.waitFor(QStringLiteral("second"),
                         [&](const QJsonObject& s) {
                             return s.value(QStringLiteral("epoch_ms")).toInteger() > closedAt;
                         })
                 .isEmpty());

    QList<QJsonObject> fed;
    for (const auto& s : sim.of(QStringLiteral("second")))
        if (s.value(QStringLiteral("bytes")).toInt() > 0)
            fed << s;
    QVERIFY(!fed.isEmpty());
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
    QCOMPARE(first.value(QStringLiteral("ici_n")).toInt(), frames * 9);
    const double min = first.value(QStringLiteral("ici_min_ms")).toDouble(-1);
    const double median = first.value(QStringLiteral("ici_median_ms")).toDouble(-1);
    const double p99 = first.value(QStringLiteral("ici_p99_ms")).toDouble(-1);
    const double max = first.value(QStringLiteral("ici_max_ms")).toDouble(-1);
    QVERIFY(0 <= min && min <= median && median <= p99 && p99 <= max);

    QVERIFY(sim.terminate());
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
    const QByteArray opening = bytes({255, 251, 1, 255, 251, 3, 255, 253, 0, 255, 253, 24, 255, 253, 31});
    QTRY_VERIFY_WITH_TIMEOUT((got += client.readAll()).size() >= opening.size(), 10000);
    QCOMPARE(got, opening);

    // Answer as a client that wants binary transmission and a terminal type and nothing else.
    client.write(bytes({255, 253, 1, 255, 253, 3, 255, 251, 0, 255, 251, 24, 255, 252, 31}));
    got.clear();
    const QByteArray send = bytes({255, 250, 24, 1, 255, 240});
    QTRY_VERIFY_WITH_TIMEOUT((got += client.readAll()).size() >= send.size(), 10000);
    QCOMPARE(got, send);
    client.write(bytes({255, 250, 24, 0}) + "vt100" + bytes({255, 240}) + "X010203000");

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
            QVERIFY2(t.value(QStringLiteral("answer")).toBool(), qPrintable(line));
            in << line;
        } else {
            out << line;
        }
    }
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
        return s.value(QStringLiteral("frames")).toInt() > 0;
    });
    QCOMPARE(second.value(QStringLiteral("frame")).toString(), QStringLiteral("X010203000"));
    QCOMPARE(second.value(QStringLiteral("stray")).toInt(), 0);
    QCOMPARE(second.value(QStringLiteral("bytes")).toInt(), 10);
    QVERIFY(sim.terminate());
}

void TestSimProcess::closeAfterDropsTheClient()
{
    SimProcess sim;
    sim.start({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--close-after"),
               QStringLiteral("1")});
    QTcpSocket client;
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
    QVERIFY(port > 0);
    QVERIFY(sim.waitFor(QStringLiteral("listening")).value(QStringLiteral("refusing")).toBool());
    QTcpSocket client;
    QSignalSpy errors(&client, &QTcpSocket::errorOccurred);
    client.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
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
    const qint64 total = 8 * 1024 * 1024;
    client.write(QByteArray(total, 'X'));
    // Let the system move what it will; a reader would have taken all of it by now.
    for (int i = 0; i < 20; ++i) {
        client.waitForBytesWritten(100);
        QCoreApplication::processEvents();
    }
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
    const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_NOCTTY);
    QVERIFY2(fd >= 0, qPrintable(path));
    const QByteArray frames = QByteArray("X235959000").repeated(3);
    QCOMPARE(::write(fd, frames.constData(), static_cast<size_t>(frames.size())), ssize_t(frames.size()));
    ::close(fd);

    const QJsonObject second = sim.waitFor(QStringLiteral("second"), [](const QJsonObject& s) {
        return s.value(QStringLiteral("frames")).toInt() > 0;
    });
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
    QProcess sim;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    sim.setProcessEnvironment(env);
    sim.start(QStringLiteral(CORVANE_SIM_PATH),
              {QStringLiteral("--console"), QStringLiteral("--port"), QStringLiteral("0"),
               QStringLiteral("--duration"), QStringLiteral("60")});
    QVERIFY2(sim.waitForStarted(10000), qPrintable(sim.errorString()));
    QStringList lines;
    QByteArray buffer;
    qsizetype next = 0;
    // Waits (generously) for the next line that matches, reading the lines in order.
    const auto waitForLine = [&](const QString& pattern) -> QRegularExpressionMatch {
        const QRegularExpression re(pattern);
        QDeadlineTimer deadline(20000);
        for (;;) {
            while (next < lines.size())
                if (const auto m = re.match(lines.at(next++)); m.hasMatch())
                    return m;
            if (deadline.hasExpired() || sim.state() == QProcess::NotRunning)
                return {};
            sim.waitForReadyRead(100);
            buffer += sim.readAllStandardOutput();
            for (qsizetype nl; (nl = buffer.indexOf('\n')) >= 0; buffer.remove(0, nl + 1))
                lines << QString::fromLocal8Bit(buffer.left(nl));
        }
    };
    const auto all = [&] { return lines.join(QLatin1Char('\n')); };

    const auto listening = waitForLine(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+) \\(raw\\)$"));
    QVERIFY2(listening.hasMatch(), qPrintable(all() + QString::fromLocal8Bit(sim.readAllStandardError())));
    QVERIFY2(waitForLine(QStringLiteral("^--:--:--  frames 0  \\(not connected\\)$")).hasMatch(),
             qPrintable(all()));

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(listening.captured(1).toUShort()));
    QVERIFY(client.waitForConnected(10000));
    waitForSecondStart();
    pace(client, QByteArray("X235959000").repeated(3));
    // A busy machine may split the three frames over two seconds; each line counts its own.
    int frames = 0;
    while (frames < 3) {
        const auto m = waitForLine(QStringLiteral("^23:59:59  frames ([1-3])$"));
        QVERIFY2(m.hasMatch(), qPrintable(all()));
        frames += m.captured(1).toInt();
    }
    QCOMPARE(frames, 3);
    // the clock stands still on the last time it was sent
    QVERIFY2(waitForLine(QStringLiteral("^23:59:59  frames 0$")).hasMatch(), qPrintable(all()));
    // nothing but the where, the seconds and the connection
    for (const QString& line : std::as_const(lines))
        QVERIFY2(!line.contains(QLatin1String("telnet")) && !line.startsWith(QLatin1Char('{')),
                 qPrintable(line));

    sim.terminate();
    QVERIFY(sim.waitForFinished(20000));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
}

void TestSimProcess::helpAndBadOptions()
{
    QProcess help;
    help.start(QStringLiteral(CORVANE_SIM_PATH), {QStringLiteral("--help")});
    QVERIFY(help.waitForFinished(20000));
    QCOMPARE(help.exitCode(), 0);
    const QString text = QString::fromLocal8Bit(help.readAllStandardOutput());
    for (const char* option :
         {"--listen", "--port", "--telnet", "--serial", "--pty", "--baud", "--headless", "--console",
          "--json", "--close-after", "--refuse", "--no-read", "--flood", "--duration"})
        QVERIFY2(text.contains(QLatin1String(option)), option);

    for (const QStringList& args : {QStringList{QStringLiteral("--pty"), QStringLiteral("--telnet")},
                                    QStringList{QStringLiteral("--console"), QStringLiteral("--json")}}) {
        QProcess bad;
        bad.start(QStringLiteral(CORVANE_SIM_PATH), args);
        QVERIFY(bad.waitForFinished(20000));
        QCOMPARE(bad.exitCode(), 2);
        QVERIFY2(!bad.readAllStandardError().isEmpty(), qPrintable(args.join(QLatin1Char(' '))));
    }
}

QTEST_GUILESS_MAIN(TestSimProcess)
#include "tst_simprocess.moc"
