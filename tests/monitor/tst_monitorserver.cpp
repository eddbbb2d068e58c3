// The monitoring server on 127.0.0.1: its answers to a real HTTP client, and its limits against raw
// sockets (an oversized head, more connections than it keeps, connections left idle, clients that
// pipeline without reading, hosts that are not this machine).
#include "MonitorFormat.h"
#include "MonitorServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <memory>
#include <vector>

namespace {

// The process's resident memory, 0 where it cannot be read here.
qint64 ResidentBytes()
{
#ifdef Q_OS_LINUX
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * 4096 : 0;
#else
    return 0;
#endif
}

struct Reply
{
    int code = 0;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;

    QByteArray header(const QByteArray& name) const
    {
        for (const auto& [key, value] : headers)
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        return QByteArray();
    }
};

// What came back on a raw connection so far, and whether the server closed it.
struct RawClient
{
    std::unique_ptr<QTcpSocket> socket = std::make_unique<QTcpSocket>();
    QByteArray received;
    bool closed = false;

    explicit RawClient(quint16 port)
    {
        QObject::connect(socket.get(), &QTcpSocket::readyRead, [this] { received += socket->readAll(); });
        QObject::connect(socket.get(), &QTcpSocket::disconnected, [this] { closed = true; });
        socket->connectToHost(QHostAddress::LocalHost, port);
    }
    bool connected()
    {
        return QTest::qWaitFor([this] { return socket->state() == QAbstractSocket::ConnectedState; }, 10000);
    }
    bool waitFor(const std::function<bool()>& done, int ms = 10000) { return QTest::qWaitFor(done, ms); }
    bool waitClosed(int ms = 10000)
    {
        return waitFor([this] { return closed; }, ms);
    }
};

} // namespace

class TestMonitorServer : public QObject
{
    Q_OBJECT

    Monitor::Report report;
    std::unique_ptr<Monitor::Server> server;
    QNetworkAccessManager nam;

    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(server->Port()); }

    Reply request(const QByteArray& verb, const QString& path)
    {
        QNetworkRequest req(QUrl(base() + path));
        QNetworkReply* r = verb == "GET"    ? nam.get(req)
                           : verb == "HEAD" ? nam.head(req)
                                            : nam.sendCustomRequest(req, verb, QByteArray("x=1"));
        Reply out;
        if (!QTest::qWaitFor([r] { return r->isFinished(); }, 10000)) {
            r->abort();
            delete r;
            return out;
        }
        out.code = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        out.body = r->readAll();
        out.headers = r->rawHeaderPairs();
        delete r;
        return out;
    }

    void healthy()
    {
        report = Monitor::Report();
        report.version = QStringLiteral("1.4.0");
        report.started = QDateTime::currentDateTime();
        report.now = report.started;
        report.linkStatus = QStringLiteral("Connect");
        report.linkStatusShown = true;
        report.linkUp = true;
        report.framesLastSecond = 6;
    }

private slots:
    void init()
    {
        healthy();
        server = std::make_unique<Monitor::Server>([this] { return report; });
        QString why;
        QVERIFY2(server->Listen(Monitor::ParseListenAddress(QStringLiteral("127.0.0.1:0")), &why),
                 qPrintable(why));
        QVERIFY(server->Port() != 0);
    }
    void cleanup()
    {
        nam.clearConnectionCache();
        server.reset();
    }

    void answers_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("linkUp");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("body"); // a part of it
        QTest::newRow("page") << "/" << true << 200 << QByteArray("text/html; charset=utf-8")
                              << QByteArray("<title>Corvane Clock</title>");
        QTest::newRow("metrics") << "/metrics" << true << 200 << QByteArray(Monitor::MetricsContentType)
                                 << QByteArray("\ncorvaneclock_link_up 1\n");
        QTest::newRow("metrics with a query")
            << "/metrics?from=prometheus" << true << 200 << QByteArray(Monitor::MetricsContentType)
            << QByteArray("\ncorvaneclock_link_up 1\n");
        QTest::newRow("JSON") << "/status.json" << true << 200 << QByteArray("application/json")
                              << QByteArray("\"status\": \"Connect\"");
        QTest::newRow("health, link up")
            << "/healthz" << true << 200 << QByteArray("text/plain; charset=utf-8") << QByteArray("ok\n");
        QTest::newRow("health, link down")
            << "/healthz" << false << 503 << QByteArray("text/plain; charset=utf-8")
            << QByteArray("link down: Disconnect\n");
        QTest::newRow("unknown path")
            << "/admin" << true << 404 << QByteArray("text/plain; charset=utf-8") << QByteArray("not found");
        QTest::newRow("path with a slash more")
            << "/metrics/" << true << 404 << QByteArray("text/plain; charset=utf-8")
            << QByteArray("not found");
    }
    // Each answer says it is not to be kept, and none invites other sites' pages to read it.
    void answers()
    {
        QFETCH(QString, path);
        QFETCH(bool, linkUp);
        QFETCH(int, code);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, body);
        if (!linkUp) {
            report.linkUp = false;
            report.linkStatus = QStringLiteral("Disconnect");
        }
        const Reply r = request("GET", path);
        QCOMPARE(r.code, code);
        QCOMPARE(r.header("Content-Type"), type);
        QVERIFY2(r.body.contains(body), r.body.constData());
        QCOMPARE(r.header("Cache-Control"), QByteArray("no-store"));
        for (const auto& h : r.headers)
            QVERIFY2(!h.first.toLower().startsWith("access-control-"), h.first.constData());
        if (path == QLatin1String("/"))
            QVERIFY(r.header("Content-Security-Policy").contains("connect-src 'self'"));
    }

    void onlyGetAndHeadAreServed_data()
    {
        QTest::addColumn<QByteArray>("verb");
        for (const char* verb : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS", "PROPFIND"})
            QTest::newRow(verb) << QByteArray(verb);
    }
    void onlyGetAndHeadAreServed()
    {
        QFETCH(QByteArray, verb);
        int asked = 0;
        server = std::make_unique<Monitor::Server>([this, &asked] {
            ++asked;
            return report;
        });
        QVERIFY(server->Listen(Monitor::ParseListenAddress(QStringLiteral("127.0.0.1:0")), nullptr));
        for (const QString& path :
             {QStringLiteral("/metrics"), QStringLiteral("/healthz"), QStringLiteral("/")}) {
            const Reply r = request(verb, path);
            QCOMPARE(r.code, 405);
            QCOMPARE(r.header("Allow"), QByteArray("GET, HEAD"));
            QCOMPARE(r.header("Cache-Control"), QByteArray("no-store"));
            QCOMPARE(r.header("Access-Control-Allow-Origin"), QByteArray());
        }
        QCOMPARE(asked, 0);
    }

    // HEAD tells the length of the GET answer and sends no body: the next answer on the same
    // connection follows right after its head.
    void headSendsTheHeadOnly()
    {
        RawClient c(server->Port());
        QVERIFY(c.connected());
        c.socket->write("HEAD /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                        "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QVERIFY(c.waitFor([&] { return c.received.endsWith("\r\n\r\nok\n"); }));
        const qsizetype end = c.received.indexOf("\r\n\r\n");
        const QByteArray head = c.received.left(end);
        QVERIFY(head.startsWith("HTTP/1.1 200 OK\r\n"));
        QVERIFY(head.contains("\r\nContent-Length: " + QByteArray::number(Monitor::Metrics(report).size()) +
                              "\r\n"));
        QVERIFY2(c.received.mid(end + 4).startsWith("HTTP/1.1 200 OK\r\n"), c.received.constData());
    }

    void oversizedHeadIsRefused_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("piece"); // bytes per write, 0 all at once
        QTest::addColumn<bool>("refused");
        const QByteArray field = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: ";
        auto headOf = [&](int size) { return field + QByteArray(size - field.size() - 4, 'a') + "\r\n\r\n"; };
        QTest::newRow("9000 bytes at once") << headOf(9000) << 0 << true;
        QTest::newRow("9000 bytes in pieces") << headOf(9000) << 700 << true;
        QTest::newRow("a request line of 9000 bytes")
            << "GET /" + QByteArray(9000, 'm') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
            << 0 << true;
        QTest::newRow("8192 bytes") << headOf(8192) << 0 << false;
        QTest::newRow("7000 bytes in pieces") << headOf(7000) << 700 << false;
    }
    void oversizedHeadIsRefused()
    {
        QFETCH(QByteArray, head);
        QFETCH(int, piece);
        QFETCH(bool, refused);
        RawClient c(server->Port());
        QVERIFY(c.connected());
        for (qsizetype at = 0; at < head.size() && !c.closed; at += piece ? piece : head.size()) {
            c.socket->write(head.mid(at, piece ? piece : -1));
            c.socket->flush();
            QTest::qWait(20); // the server reads each piece on its own
        }
        if (refused) {
            QVERIFY(c.waitClosed());
            QVERIFY2(c.received.startsWith("HTTP/1.1 431 Request Header Fields Too Large\r\n"),
                     c.received.constData());
            QVERIFY(c.received.contains("\r\nConnection: close\r\n"));
            QVERIFY(c.received.contains("\r\nCache-Control: no-store\r\n"));
            return;
        }
        QVERIFY(c.waitFor([&] { return c.received.endsWith("ok\n"); }));
        // the connection serves on, its next head counted afresh
        c.received.clear();
        c.socket->write(head);
        QVERIFY(c.waitFor([&] { return c.received.endsWith("ok\n"); }));
        QVERIFY(!c.closed);
    }

    // Pages left open between their polls, or clients too slow to finish a head, never lock a scrape
    // out: at the limit the connection that has waited longest for its next request makes room.
    void scrapeIsServedWhileTheSlotsAreFull_data()
    {
        QTest::addColumn<int>("holders");
        QTest::addColumn<QByteArray>("sent"); // what each holder sends, then it waits
        QTest::newRow("16 pages between polls")
            << Monitor::MaxConnections << QByteArray("GET /status.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QTest::newRow("300 slow heads") << 300 << QByteArray("GET /healthz HTTP/1.1\r\nHost: 127.");
        QTest::newRow("300 silent connections") << 300 << QByteArray();
    }
    void scrapeIsServedWhileTheSlotsAreFull()
    {
        QFETCH(int, holders);
        QFETCH(QByteArray, sent);
        std::vector<std::unique_ptr<RawClient>> held;
        for (int i = 0; i < holders; ++i) {
            held.push_back(std::make_unique<RawClient>(server->Port()));
            QVERIFY(held.back()->connected());
            held.back()->socket->write(sent);
        }
        if (sent.endsWith("\r\n\r\n"))
            for (const auto& c : held)
                QVERIFY(c->waitFor([&c] { return c->received.contains("\"status\""); }));
        QTRY_COMPARE_WITH_TIMEOUT(server->OpenConnections(), Monitor::MaxConnections, 10000);

        for (const char* path : {"/metrics", "/healthz"}) {
            RawClient scrape(server->Port());
            QVERIFY(scrape.connected());
            scrape.socket->write(QByteArray("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            QVERIFY2(scrape.waitFor([&] { return scrape.received.startsWith("HTTP/1.1 200 OK\r\n"); }, 5000),
                     path);
            QVERIFY(!scrape.closed);
            QVERIFY(server->OpenConnections() <= Monitor::MaxConnections);
        }
        int closed = 0;
        for (const auto& c : held)
            closed += c->closed ? 1 : 0;
        QVERIFY(closed >= holders - Monitor::MaxConnections + 1);
    }

    // A connection that sends nothing, or only part of a head, is closed after the idle time; one that
    // is served goes on.
    void connectionWithoutProgressIsClosed()
    {
        RawClient silent(server->Port());
        RawClient slow(server->Port());
        RawClient served(server->Port());
        QVERIFY(silent.connected() && slow.connected() && served.connected());
        slow.socket->write("GET /healthz HTTP/1.1\r\n");
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout,
                         [&] { served.socket->write("GET /healthz HTTP/1.1\r\nHost: localhost\r\n\r\n"); });
        poll.start(2000);
        QVERIFY(silent.waitClosed(Monitor::IdleCloseMs + 15000));
        QVERIFY(slow.waitClosed(5000));
        QCOMPARE(silent.received, QByteArray());
        QCOMPARE(slow.received, QByteArray());
        QVERIFY(!served.closed);
        QVERIFY(served.received.count("HTTP/1.1 200 OK") >= 4);
    }

    // HTTP/1.0 and "Connection: close" end the connection right after the answer; HTTP/1.1, and
    // HTTP/1.0 that asks for it, keep it.
    void connectionEndsWhenTheClientAsks_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QByteArray>("answered"); // the Connection header of the answer
        QTest::newRow("HTTP/1.0") << QByteArray("GET /healthz HTTP/1.0\r\n\r\n") << true
                                  << QByteArray("close");
        QTest::newRow("HTTP/1.0 with a Host")
            << QByteArray("GET /healthz HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n") << true << QByteArray("close");
        QTest::newRow("HTTP/1.1, Connection: close")
            << QByteArray("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n") << true
            << QByteArray("close");
        QTest::newRow("HTTP/1.1, Connection: Close among others")
            << QByteArray("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: TE, Close\r\n\r\n") << true
            << QByteArray("close");
        QTest::newRow("HEAD, HTTP/1.0")
            << QByteArray("HEAD / HTTP/1.0\r\n\r\n") << true << QByteArray("close");
        QTest::newRow("HTTP/1.0, keep-alive")
            << QByteArray("GET /healthz HTTP/1.0\r\nConnection: keep-alive\r\n\r\n") << false
            << QByteArray("keep-alive");
        QTest::newRow("HTTP/1.1") << QByteArray("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << false
                                  << QByteArray();
    }
    void connectionEndsWhenTheClientAsks()
    {
        QFETCH(QByteArray, request);
        QFETCH(bool, closes);
        QFETCH(QByteArray, answered);
        RawClient c(server->Port());
        QVERIFY(c.connected());
        c.socket->write(request);
        QVERIFY(c.waitFor([&] { return c.received.contains("\r\n\r\n"); }, 5000));
        const QByteArray head = c.received.left(c.received.indexOf("\r\n\r\n") + 2);
        QVERIFY2(head.startsWith("HTTP/1.1 200 OK\r\n"), head.constData());
        if (answered.isEmpty())
            QVERIFY2(!head.contains("\r\nConnection:"), head.constData());
        else
            QVERIFY2(head.contains("\r\nConnection: " + answered + "\r\n"), head.constData());
        // well within the idle time: closed by the answer, not by the idle timer
        QCOMPARE(c.waitClosed(2000), closes);
        if (!closes) {
            c.received.clear();
            c.socket->write(request);
            QVERIFY(c.waitFor([&] { return c.received.contains("HTTP/1.1 200 OK"); }, 5000));
        }
    }

    // A client that sends requests back to back and never reads their answers is cut off once its
    // answers pile up, and the server's memory stays where it was.
    void pipeliningClientThatDoesNotReadIsCutOff()
    {
#ifdef Q_OS_WIN
        // Under Wine 8, where the Windows build is tested, the answers to a client that does not read
        // were never seen waiting unsent in the server's own buffer (its sends were all taken, 1,400
        // requests in 20 s), so the cut is not reached there; on Linux the same code is measured.
        QSKIP("under Wine the server's sends to a client that does not read are all taken");
#endif
        const QByteArray pipelined = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        // warm up: the page made once, the allocator's first growth done
        for (int i = 0; i < 3; ++i)
            QCOMPARE(request("GET", QStringLiteral("/")).code, 200);
        nam.clearConnectionCache();
        const qint64 quiet = ResidentBytes();

        QTcpSocket attacker;
        attacker.setReadBufferSize(1); // leaves the answers in the system, unread
        bool closed = false;
        QObject::connect(&attacker, &QTcpSocket::disconnected, [&closed] { closed = true; });
        attacker.connectToHost(QHostAddress::LocalHost, server->Port());
        QVERIFY(attacker.waitForConnected(5000));
        // and the system takes few of them, so the server's own side fills after a few answers rather
        // than after the megabytes a loopback connection's buffers grow to
        attacker.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        qint64 sent = 0;
        QElapsedTimer t;
        t.start();
        while (!closed && t.elapsed() < 20000) {
            // under 8 KiB of requests in flight at any moment
            if (attacker.bytesToWrite() < 4096) {
                for (int i = 0; i < 50; ++i)
                    attacker.write(pipelined);
                sent += 50;
            }
            QTest::qWait(1);
        }
        QVERIFY2(closed, qPrintable(QStringLiteral("%1 requests sent, still served; %2 bytes read")
                                        .arg(sent)
                                        .arg(attacker.bytesAvailable())));
        const qint64 attacked = ResidentBytes();
        qInfo("%lld requests sent before the cut; resident %.1f MiB quiet, %.1f MiB after", sent,
              quiet / 1048576.0, attacked / 1048576.0);
        if (quiet > 0)
            QVERIFY2(attacked - quiet < 8 * 1024 * 1024, "the server kept what it could not send");
        QTRY_COMPARE_WITH_TIMEOUT(server->OpenConnections(), 0, 5000);
        QCOMPARE(request("GET", QStringLiteral("/healthz")).code, 200);
    }

    // On a loopback address only requests that name this machine are answered: a page of another site
    // whose name was made to point here (DNS rebinding) reads nothing.
    void hostMustNameThisMachineOnLoopback_data()
    {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<int>("code");
        QTest::newRow("127.0.0.1 with the port") << QByteArray("127.0.0.1:8470") << 200;
        QTest::newRow("127.0.0.1") << QByteArray("127.0.0.1") << 200;
        QTest::newRow("localhost") << QByteArray("localhost:8470") << 200;
        QTest::newRow("LOCALHOST.") << QByteArray("LOCALHOST.") << 200;
        QTest::newRow("[::1]") << QByteArray("[::1]:8470") << 200;
        QTest::newRow("127.1.2.3") << QByteArray("127.1.2.3") << 200;
        QTest::newRow("a rebound name") << QByteArray("attacker.example:8470") << 421;
        QTest::newRow("a name ending in localhost") << QByteArray("evil-localhost") << 421;
        QTest::newRow("another address") << QByteArray("192.0.2.7") << 421;
        QTest::newRow("a malformed bracket") << QByteArray("[::1]x") << 421;
    }
    void hostMustNameThisMachineOnLoopback()
    {
        QFETCH(QByteArray, host);
        QFETCH(int, code);
        RawClient c(server->Port());
        QVERIFY(c.connected());
        c.socket->write("GET /status.json HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
        QVERIFY(c.waitFor([&] { return c.received.contains("\r\n\r\n"); }, 5000));
        QVERIFY2(c.received.startsWith("HTTP/1.1 " + QByteArray::number(code) + ' '), c.received.constData());
        QCOMPARE(c.received.contains("\"link\""), code == 200);
    }

    // Listening on a wider address, a scrape by the machine's name is answered.
    void anyHostIsServedOffLoopback()
    {
        server = std::make_unique<Monitor::Server>([this] { return report; });
        QVERIFY(server->Listen(Monitor::ParseListenAddress(QStringLiteral("0.0.0.0:0")), nullptr));
        RawClient c(server->Port());
        QVERIFY(c.connected());
        c.socket->write("GET /healthz HTTP/1.1\r\nHost: studio-clock.example:8470\r\n\r\n");
        QVERIFY(c.waitFor([&] { return c.received.endsWith("ok\n"); }, 5000));
    }

    // An upgrade to a WebSocket is turned away with one answer, whether Qt HTTP Server was built with
    // WebSockets (Debian's) or without (the Windows build's), and the connection does not linger.
    void webSocketUpgradeIsRefusedOnce()
    {
        RawClient c(server->Port());
        QVERIFY(c.connected());
        c.socket->write(
            "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
            "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
        QVERIFY(c.waitClosed(5000));
        QVERIFY2(c.received.startsWith("HTTP/1.1 501 Not Implemented\r\n"), c.received.constData());
        QCOMPARE(c.received.count("HTTP/1.1 "), 1);
        QTRY_COMPARE_WITH_TIMEOUT(server->OpenConnections(), 0, 5000);
    }

    void addressInUseIsRefused()
    {
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        Monitor::Server second([this] { return report; });
        QString why;
        Monitor::ListenAddress where = Monitor::ParseListenAddress(QStringLiteral("127.0.0.1:0"));
        where.port = holder.serverPort();
        QVERIFY(!second.Listen(where, &why));
        QVERIFY2(why.contains(QStringLiteral("in use")), qPrintable(why));
        QCOMPARE(second.Port(), quint16(0));
    }
};

QTEST_GUILESS_MAIN(TestMonitorServer)
#include "tst_monitorserver.moc"
