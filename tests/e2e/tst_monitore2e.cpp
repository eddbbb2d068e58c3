// The clock service corvaneclockd in a temporary data directory, sending to the console-clock simulator,
// with its monitoring server read by a real HTTP client, by promtool and by a headless Chromium.
#include "CaptionTrace.h"
#include "ProcessStop.h"
#include "SimProcess.h"
#include "SntpTestServer.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <csignal>

namespace {

// The clock service, with its data directory in a temporary folder and its standard error kept; its
// link status is traced to a file.
class Program
{
public:
    ~Program() { StopProcess(m_proc); }

    QString dataDir() const { return m_dir.path() + QLatin1Char('/'); }

    void writeSettings(const QByteArray& data)
    {
        QFile f(dataDir() + QStringLiteral("corvaneclock.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(data);
    }

    void start(const QStringList& args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CORVANE_CAPTION_TRACE"), dataDir() + QStringLiteral("caption.trace"));
        m_proc.setProcessEnvironment(env);
        m_proc.start(QStringLiteral(CORVANE_DAEMON_PATH),
                     QStringList{QStringLiteral("--data-dir"), m_dir.path()} + args);
        QVERIFY2(m_proc.waitForStarted(10000), qPrintable(m_proc.errorString()));
    }

    QString stderrText()
    {
        m_stderr += m_proc.readAllStandardError();
        return QString::fromUtf8(m_stderr);
    }
    // Waits (generously) for a line of standard error that starts so; empty when none came.
    QString waitForLine(const QString& start, int timeoutMs = 20000)
    {
        QString found;
        (void)QTest::qWaitFor(
            [&] {
                for (const QString& line : stderrText().split(QLatin1Char('\n')))
                    if (line.startsWith(start))
                        found = line;
                return !found.isEmpty() || m_proc.state() == QProcess::NotRunning;
            },
            timeoutMs);
        return found;
    }
    // Starts the program serving its status on a port the system picks; the server's address.
    QString startServing()
    {
        start({QStringLiteral("--status-listen"), QStringLiteral("127.0.0.1:0")});
        return statusBase();
    }
    // The monitoring server's address, from the line the program writes when it serves.
    QString statusBase()
    {
        const QString line = waitForLine(QStringLiteral("Monitoring: serving "));
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("(http://[^ ]+:\\d+)/$")).match(line);
        return m.hasMatch() ? m.captured(1) : QString();
    }

    // Sends a signal and waits for the end; answers whether the program ended by itself with code 0.
    bool endWith(int signal)
    {
        ::kill(static_cast<pid_t>(m_proc.processId()), signal);
        const bool ended = m_proc.waitForFinished(20000);
        return ended && m_proc.exitStatus() == QProcess::NormalExit && m_proc.exitCode() == 0;
    }

    QByteArray exceptionLog() const
    {
        QFile f(dataDir() + QStringLiteral("Exception.log"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QList<QPair<qint64, QString>> statuses() const
    {
        return ReadCaptionTrace(dataDir() + QStringLiteral("caption.trace"));
    }

private:
    QTemporaryDir m_dir;
    QProcess m_proc;
    QByteArray m_stderr;
};

struct Reply
{
    int code = 0;
    QByteArray body;
    qint64 atMs = 0; // wall-clock time the answer was in
};

Reply Get(QNetworkAccessManager& nam, const QString& url)
{
    QNetworkRequest req{QUrl(url)};
    req.setTransferTimeout(10000);
    QNetworkReply* r = nam.get(req);
    Reply out;
    (void)QTest::qWaitFor([r] { return r->isFinished(); }, 15000);
    out.atMs = QDateTime::currentMSecsSinceEpoch();
    out.code = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.body = r->readAll();
    r->deleteLater();
    return out;
}

// Polls until the answer matches; the last answer either way.
Reply GetUntil(QNetworkAccessManager& nam, const QString& url, const std::function<bool(const Reply&)>& match,
               int timeoutMs)
{
    Reply last;
    (void)QTest::qWaitFor(
        [&] {
            last = Get(nam, url);
            if (match(last))
                return true;
            QTest::qWait(100);
            return false;
        },
        timeoutMs);
    return last;
}

// Polls the health check until the link is up with whole frames going out.
Reply WaitHealthy(QNetworkAccessManager& nam, const QString& base)
{
    return GetUntil(
        nam, base + QStringLiteral("/healthz"), [](const Reply& r) { return r.code == 200; }, 20000);
}

// The samples of an exposition without labels, by name.
QMap<QByteArray, double> Samples(const QByteArray& text)
{
    QMap<QByteArray, double> out;
    for (const QByteArray& line : text.split('\n')) {
        if (line.isEmpty() || line.startsWith('#') || line.contains('{'))
            continue;
        const QByteArrayList parts = line.split(' ');
        if (parts.size() == 2)
            out.insert(parts[0], parts[1].toDouble());
    }
    return out;
}

QByteArray RawSettings(int port, const QByteArray& more = QByteArray())
{
    return "[Data]\r\nMode=1\r\nIP=127.0.0.1\r\nSocket=" + QByteArray::number(port) + "\r\nRaw=1\r\n" + more;
}

// A raw TCP device server of the simulator.
int StartSim(SimProcess& sim, const QStringList& more = {})
{
    sim.start(QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--headless")} +
              more);
    return sim.port();
}

} // namespace

class TestMonitorEndToEnd : public QObject
{
    Q_OBJECT

    QNetworkAccessManager nam;

private slots:
    // The counters move as frames go out; a drop by the simulator turns the health check to 503 at
    // once, and the reconnect brings it back.
    void countersFollowTheFramesAndTheDrops()
    {
        SimProcess sim;
        const int port = StartSim(sim, {QStringLiteral("--close-after"), QStringLiteral("8")});
        QVERIFY(port > 0);
        Program program;
        program.writeSettings(RawSettings(port));
        const QString base = program.startServing();
        QVERIFY2(!base.isEmpty(), qPrintable(program.stderrText()));

        Reply health = WaitHealthy(nam, base);
        QCOMPARE(health.code, 200);
        QCOMPARE(health.body, QByteArray("ok\n"));
        const auto first = Samples(Get(nam, base + QStringLiteral("/metrics")).body);
        QCOMPARE(first.value("corvaneclock_link_up"), 1.0);
        QCOMPARE(first.value("corvaneclock_link_connects_total"), 1.0);
        QTest::qWait(2200);
        const auto second = Samples(Get(nam, base + QStringLiteral("/metrics")).body);
        const double frames = second.value("corvaneclock_frames_sent_total");
        QVERIFY2(frames >= first.value("corvaneclock_frames_sent_total") + 6, QByteArray::number(frames));
        QVERIFY(second.value("corvaneclock_characters_sent_total") >= 10 * frames);
        QVERIFY(second.value("corvaneclock_tick_lateness_seconds_count") >
                first.value("corvaneclock_tick_lateness_seconds_count"));

        // the drop, as the simulator made it, and the first 503 after it
        health = GetUntil(
            nam, base + QStringLiteral("/healthz"), [](const Reply& r) { return r.code == 503; }, 20000);
        QCOMPARE(health.code, 503);
        QVERIFY2(health.body.startsWith("link down: "), health.body.constData());
        const QJsonObject drop = sim.waitFor(QStringLiteral("disconnect"));
        QCOMPARE(drop.value(QStringLiteral("reason")).toString(), QStringLiteral("close-after"));
        const qint64 dropMs = static_cast<qint64>(drop.value(QStringLiteral("epoch_ms")).toDouble());
        qInfo("503 %lld ms after the drop", health.atMs - dropMs);
        QVERIFY(health.atMs - dropMs <= 2000);
        QCOMPARE(Samples(Get(nam, base + QStringLiteral("/metrics")).body).value("corvaneclock_link_up"),
                 0.0);

        health = GetUntil(
            nam, base + QStringLiteral("/healthz"), [](const Reply& r) { return r.code == 200; }, 20000);
        QCOMPARE(health.code, 200);
        const auto after = Samples(Get(nam, base + QStringLiteral("/metrics")).body);
        QCOMPARE(after.value("corvaneclock_link_up"), 1.0);
        QCOMPARE(after.value("corvaneclock_link_connects_total"), 2.0);
        const QJsonObject json =
            QJsonDocument::fromJson(Get(nam, base + QStringLiteral("/status.json")).body).object();
        const QJsonObject link = json.value(QStringLiteral("link")).toObject();
        QCOMPARE(link.value(QStringLiteral("status")).toString(), QStringLiteral("Connect"));
        QCOMPARE(link.value(QStringLiteral("target")).toString(),
                 QStringLiteral("127.0.0.1:%1, raw TCP").arg(port));
        QVERIFY(!link.value(QStringLiteral("up_since")).isNull());
        QCOMPARE(json.value(QStringLiteral("frames_last_second")).toInt(), 6);
        QVERIFY(
            QTime::fromString(json.value(QStringLiteral("time_sent")).toString(), QStringLiteral("hh:mm:ss"))
                .isValid());
    }

    // A PC clock far off the plant's time server: the health check fails once two measurements in a row
    // are past the limit, and is healthy again after two within it; each crossing is a line on standard
    // error and in Status.log, and the frames keep the PC's time all along.
    void healthFollowsThePcClocksMeasuredOffset()
    {
        SimProcess sim;
        const int port = StartSim(sim);
        QVERIFY(port > 0);
        SntpTest::TestServer ntp(SntpTest::Behaviour::Good, -2.0); // the PC runs 2 s ahead of it
        Program program;
        program.writeSettings(RawSettings(port, "[Time]\r\nServers=" + ntp.Entry().toLatin1() + "\r\n"));
        QElapsedTimer since;
        since.start();
        const QString base = program.startServing();
        QVERIFY2(!base.isEmpty(), qPrintable(program.stderrText()));

        Reply health = GetUntil(
            nam, base + QStringLiteral("/healthz"), [](const Reply& r) { return r.body.contains("past"); },
            60000);
        qInfo("503 for the PC clock %lld ms after the start", since.elapsed());
        QCOMPARE(health.code, 503);
        // the line of the crossing: "PC clock 1.998 s ahead of 127.0.0.1, past the limit of 0.3 s"
        const QString past = QString::fromUtf8(health.body.trimmed());
        QVERIFY2(past.startsWith(QLatin1String("PC clock ")) &&
                     past.endsWith(QLatin1String(" s ahead of 127.0.0.1, past the limit of 0.3 s")),
                 qPrintable(past));
        QJsonObject clock = QJsonDocument::fromJson(Get(nam, base + QStringLiteral("/status.json")).body)
                                .object()
                                .value(QStringLiteral("pc_clock"))
                                .toObject();
        QCOMPARE(clock.value(QStringLiteral("offset_state")).toString(), QStringLiteral("past limit"));
        QVERIFY(std::fabs(clock.value(QStringLiteral("offset_seconds")).toDouble() - 2.0) < 0.01);
        QVERIFY(std::fabs(Samples(Get(nam, base + QStringLiteral("/metrics")).body)
                              .value("corvaneclock_pc_clock_offset_seconds") -
                          2.0) < 0.01);
        // what goes out is the PC's time, not the server's
        const auto ownTime = [](const QJsonObject& second) {
            return second.value(QStringLiteral("frames")).toInt() == 6 &&
                   second.value(QStringLiteral("frame_minus_local_s")).toDouble(99) == 0;
        };
        QVERIFY(!sim.waitFor(QStringLiteral("second"), ownTime, 20000).isEmpty());

        ntp.SetAhead(0.0);
        health = GetUntil(
            nam, base + QStringLiteral("/healthz"), [](const Reply& r) { return r.code == 200; }, 60000);
        QCOMPARE(health.code, 200);
        const QString back = QStringLiteral("within the limit of 0.3 s again");
        QVERIFY2(QTest::qWaitFor([&] { return program.stderrText().contains(back); }, 10000),
                 qPrintable(program.stderrText()));
        QVERIFY(program.stderrText().contains(past));
        QFile log(program.dataDir() + QStringLiteral("Status.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray logged = log.readAll();
        QVERIFY2(logged.contains(past.toLatin1()) && logged.contains(back.toLatin1()), logged.constData());
    }

    // promtool reads the exposition of the running program.
    void promtoolAcceptsTheLiveExposition()
    {
        const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
        if (promtool.isEmpty())
            QSKIP("promtool is not installed (Debian package prometheus)");
        SimProcess sim;
        Program program;
        program.writeSettings(RawSettings(StartSim(sim)));
        const QString base = program.startServing();
        QVERIFY(!base.isEmpty());
        WaitHealthy(nam, base);
        const QByteArray metrics = Get(nam, base + QStringLiteral("/metrics")).body;
        QVERIFY(metrics.contains("\ncorvaneclock_frames_sent_total "));
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(promtool, {QStringLiteral("check"), QStringLiteral("metrics")});
        QVERIFY(p.waitForStarted(10000));
        p.write(metrics);
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(30000));
        const QByteArray said = p.readAll();
        QVERIFY2(p.exitCode() == 0 && said.trimmed().isEmpty(), said.constData());
    }

    // Ended as a service manager ends it while a client holds a connection and another is half-way
    // through a request: a clean end with code 0, as without the server.
    void endsCleanlyWithConnectionsOpen()
    {
        SimProcess sim;
        Program program;
        program.writeSettings(RawSettings(StartSim(sim)));
        const QUrl base(program.startServing());
        QVERIFY(base.isValid() && base.port() > 0);
        QTcpSocket idle;
        QTcpSocket halfway;
        for (QTcpSocket* s : {&idle, &halfway}) {
            s->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(base.port()));
            QVERIFY(s->waitForConnected(10000));
        }
        halfway.write("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Half: ");
        QVERIFY(halfway.waitForBytesWritten(5000));
        QCOMPARE(program.waitForLine(QStringLiteral("Link: ")), QStringLiteral("Link: Connect"));
        QVERIFY(program.endWith(SIGTERM));
    }

    // An address in use: one failure line on standard error and in Exception.log, and the clocks are
    // set all the same, without the link being recycled.
    void addressInUseLeavesTheClocksRunning()
    {
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        SimProcess sim;
        Program program;
        program.writeSettings(RawSettings(StartSim(sim)));
        program.start(
            {QStringLiteral("--status-listen"), QStringLiteral("127.0.0.1:%1").arg(holder.serverPort())});

        const QString failure = program.waitForLine(QStringLiteral("Failure: "));
        const QString expected =
            QStringLiteral("Failure: Monitoring server not started: cannot listen on 127.0.0.1:%1: ")
                .arg(holder.serverPort());
        QVERIFY2(failure.startsWith(expected) && failure.contains(QStringLiteral("in use")),
                 qPrintable(failure));
        QVERIFY(program.exceptionLog().contains(failure.mid(9).toUtf8()));

        const QJsonObject second = sim.waitFor(
            QStringLiteral("second"),
            [](const QJsonObject& s) { return s.value(QStringLiteral("frames")).toInt() == 6; }, 20000);
        QVERIFY2(!second.isEmpty(), "no second with six whole frames");
        QCOMPARE(program.waitForLine(QStringLiteral("Link: ")), QStringLiteral("Link: Connect"));
        for (const auto& s : program.statuses())
            QCOMPARE(s.second, QStringLiteral("Connect"));
        QCOMPARE(program.stderrText().count(QStringLiteral("Failure: ")), 1);
    }

    // The address comes from "[Status] Listen" or, in its place, from the command line.
    void addressFromTheSettingsOrTheCommandLine_data()
    {
        QTest::addColumn<QByteArray>("setting");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected"); // the line about the monitoring server
        QTest::newRow("settings") << QByteArray("[Status]\r\nListen=127.0.0.1:0\r\n") << QStringList()
                                  << "Monitoring: serving http://127.0.0.1:";
        QTest::newRow("command line") << QByteArray() << QStringList{"--status-listen", "127.0.0.1:0"}
                                      << "Monitoring: serving http://127.0.0.1:";
        QTest::newRow("command line over the settings")
            << QByteArray("[Status]\r\nListen=192.0.2.1:8470\r\n")
            << QStringList{"--status-listen", "localhost:0"} << "Monitoring: serving http://127.0.0.1:";
        QTest::newRow("empty on the command line serves none")
            << QByteArray("[Status]\r\nListen=127.0.0.1:0\r\n") << QStringList{"--status-listen", ""} << "";
        QTest::newRow("not an address") << QByteArray("[Status]\r\nListen=clockpc:8470\r\n") << QStringList()
                                        << "Failure: Monitoring server not started: \"clockpc:8470\" is no "
                                           "ADDRESS:PORT: the address must be an IP "
                                           "address (or localhost) ([Status] Listen in the settings)";
    }
    void addressFromTheSettingsOrTheCommandLine()
    {
        QFETCH(QByteArray, setting);
        QFETCH(QStringList, args);
        QFETCH(QString, expected);
        SimProcess sim;
        Program program;
        program.writeSettings(RawSettings(StartSim(sim), setting));
        program.start(args);
        // the server is started with the first showing's work, before the link comes up
        QCOMPARE(program.waitForLine(QStringLiteral("Link: ")), QStringLiteral("Link: Connect"));
        const QStringList lines = program.stderrText().split(QLatin1Char('\n'));
        QStringList about;
        for (const QString& line : lines)
            if (line.startsWith(QLatin1String("Monitoring: ")) || line.startsWith(QLatin1String("Failure: ")))
                about << line;
        if (expected.isEmpty()) {
            QCOMPARE(about, QStringList());
            return;
        }
        QCOMPARE(about.size(), 1);
        QVERIFY2(about.first().startsWith(expected), qPrintable(about.first()));
        if (expected.startsWith(QLatin1String("Monitoring: "))) {
            const int code = Get(nam, program.statusBase() + QStringLiteral("/healthz")).code;
            QVERIFY2(code == 200 || code == 503, QByteArray::number(code));
        }
    }

    // A real browser loads the page from the program and shows the time, the link status and the PC
    // clock's state as the window does.
    void pageInABrowser()
    {
        const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        if (chromium.isEmpty())
            QSKIP("chromium is not installed (Debian package chromium)");
        SimProcess sim;
        Program program;
        program.writeSettings(RawSettings(StartSim(sim)));
        const QString base = program.startServing();
        QVERIFY(!base.isEmpty());
        QCOMPARE(WaitHealthy(nam, base).code, 200);
        const QJsonObject clock =
            QJsonDocument::fromJson(Get(nam, base + QStringLiteral("/status.json")).body)
                .object()
                .value(QStringLiteral("pc_clock"))
                .toObject();

        QTemporaryDir profile;
        QProcess browser;
        browser.start(chromium,
                      {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
                       QStringLiteral("--disable-gpu"), QStringLiteral("--disable-quic"),
                       QStringLiteral("--no-first-run"), QStringLiteral("--disable-background-networking"),
                       QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                       QStringLiteral("--user-data-dir=") + profile.path(),
                       // the page's own timer reads the JSON again within this time
                       QStringLiteral("--virtual-time-budget=3000"), QStringLiteral("--dump-dom"),
                       base + QStringLiteral("/")});
        QVERIFY(browser.waitForStarted(10000));
        const bool ended = browser.waitForFinished(60000);
        const QString dom = QString::fromUtf8(browser.readAllStandardOutput());
        StopProcess(browser);
        QVERIFY2(ended, "the browser did not end");

        const QRegularExpressionMatch time =
            QRegularExpression(QStringLiteral("<div id=\"display\">(\\d\\d:\\d\\d:\\d\\d)</div>")).match(dom);
        QVERIFY2(time.hasMatch(), qPrintable(dom));
        const QTime shown = QTime::fromString(time.captured(1), QStringLiteral("hh:mm:ss"));
        QVERIFY(qAbs(shown.secsTo(QTime::currentTime())) <= 10 ||
                qAbs(shown.secsTo(QTime::currentTime())) >= 86400 - 10);
        QVERIFY2(dom.contains(QStringLiteral("<b id=\"status\">Connect</b>")), qPrintable(dom));
        const QString words = clock.value(QStringLiteral("text")).toString();
        const bool red = clock.value(QStringLiteral("state")).toString() == QLatin1String("not synced");
        const QRegularExpressionMatch pc =
            QRegularExpression(
                QStringLiteral("<div id=\"pcclock\"[^>]*?( class=\"unsynced\")?>([^<]*)</div>"))
                .match(dom);
        QVERIFY2(pc.hasMatch(), qPrintable(dom));
        QCOMPARE(pc.captured(2), words);
        QCOMPARE(!pc.captured(1).isEmpty(), red);
        const QRegularExpressionMatch refreshed =
            QRegularExpression(QStringLiteral("<body data-refreshed=\"(\\d+)\"")).match(dom);
        QVERIFY2(refreshed.hasMatch() && refreshed.captured(1).toInt() >= 2, qPrintable(dom));
    }
};

QTEST_GUILESS_MAIN(TestMonitorEndToEnd)
#include "tst_monitore2e.moc"
