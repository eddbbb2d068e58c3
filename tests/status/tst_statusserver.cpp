// The status server on 127.0.0.1: its answers to a real HTTP client, and its limits against raw
// sockets (an oversized head, more connections than it keeps, connections left idle).
#include "StatusFormat.h"
#include "StatusServer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <memory>
#include <vector>

namespace {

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

class TestStatusServer : public QObject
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

    // Sixteen connections are kept at once; the next waits, unanswered, until the server closes the
    // idle ones, and is then served.
    void connectionsAreBoundedAndIdleOnesClosed()
    {
        std::vector<std::unique_ptr<RawClient>> idle;
        for (int i = 0; i < Monitor::MaxConnections; ++i) {
            idle.push_back(std::make_unique<RawClient>(server->Port()));
            QVERIFY(idle.back()->connected());
        }
        QTRY_COMPARE_WITH_TIMEOUT(server->OpenConnections(), Monitor::MaxConnections, 10000);

        RawClient waiting(server->Port());
        QVERIFY(waiting.connected()); // by the system's backlog
        waiting.socket->write("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QTest::qWait(1500);
        QCOMPARE(waiting.received, QByteArray());
        QCOMPARE(server->OpenConnections(), Monitor::MaxConnections);

        // closed by the server after the idle time (10 s; generous bound)
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const auto& c : idle)
                    if (!c->closed)
                        return false;
                return true;
            },
            Monitor::IdleCloseMs + 15000));
        for (const auto& c : idle)
            QCOMPARE(c->received, QByteArray());
        QVERIFY(waiting.waitFor([&] { return waiting.received.endsWith("ok\n"); }));
        QVERIFY(!waiting.closed);
    }

    // Qt HTTP Server built with WebSockets (Debian's) has a WebSocket side of its own; with nothing
    // connected to it, an upgrade is turned away and the connection does not linger. Built without
    // (the Windows build's Qt), the upgrade headers mean nothing and the request is served as any other.
    void webSocketUpgradeIsNeverAccepted()
    {
        RawClient c(server->Port());
        QVERIFY(c.connected());
        c.socket->write(
            "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
            "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
#if defined(QT_WEBSOCKETS_LIB)
        QVERIFY(c.waitClosed(5000));
        QVERIFY2(!c.received.startsWith("HTTP/1.1 101"), c.received.constData());
        QTRY_COMPARE_WITH_TIMEOUT(server->OpenConnections(), 0, 5000);
#else
        QVERIFY(c.waitFor([&c] { return c.received.contains("\r\n\r\n"); }, 5000));
        QVERIFY2(c.received.startsWith("HTTP/1.1 200"), c.received.constData());
#endif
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

QTEST_GUILESS_MAIN(TestStatusServer)
#include "tst_statusserver.moc"
