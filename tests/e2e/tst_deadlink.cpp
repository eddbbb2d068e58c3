// A pulled cable and a device server that answers nothing, in a private network namespace that this
// test makes for itself (and the processes it starts): its loopback link is the cable. Nothing outside
// the namespace is touched. Needs the right to make one (root); skipped otherwise.
#include "ApdWinsockPort.h"
#include "E2eSupport.h"
#include "Failure.h"
#include "LinkTestSupport.h"
#include "TestServer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QString NamespaceFailure; // empty once this process has a network namespace of its own

// Brings the namespace's loopback link up or down, as plugging or pulling a cable.
bool SetLoopback(bool up)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    if (ok) {
        if (up)
            ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
        else
            ifr.ifr_flags = static_cast<short>(ifr.ifr_flags & ~IFF_UP);
        ok = ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    }
    ::close(fd);
    return ok;
}

qint64 Now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

class TestDeadLink : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        if (!NamespaceFailure.isEmpty())
            QSKIP(qPrintable(NamespaceFailure));
        QVERIFY(SetLoopback(true));
    }
    void cleanup()
    {
        if (NamespaceFailure.isEmpty())
            SetLoopback(true);
    }

    // The link component alone: frames go out every 13 ms, the cable is pulled, and the link fails with
    // the time-out error once its unacknowledged data is 10 s old, not minutes later.
    void pulledCableFailsTheLinkWithTheTimeOut()
    {
        TestServer server;
        QVERIFY(server.Listen());
        TApdWinsockPort port;
        ConfigureTcp(port, QStringLiteral("127.0.0.1"), server.PortText(), false);
        QSignalSpy connects(&port, &LinkPort::OnWsConnect);
        QSignalSpy errors(&port, &LinkPort::OnWsError);
        port.SetOpen(true);
        QTRY_COMPARE_WITH_TIMEOUT(connects.count(), 1, 20000);
        QString failure;
        QTimer pacing;
        pacing.setTimerType(Qt::PreciseTimer);
        connect(&pacing, &QTimer::timeout, this, [&] {
            try {
                port.PutChar('X');
            } catch (const EFailure& e) {
                failure = e.Message();
            }
        });
        // the window stops pacing at the error
        connect(&port, &LinkPort::OnWsError, &pacing, &QTimer::stop);
        pacing.start(13);
        QTRY_VERIFY_WITH_TIMEOUT(server.received.size() > 50, 10000);

        QVERIFY(SetLoopback(false));
        const qint64 pulled = Now();
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 60000);
        const qint64 after = Now() - pulled;
        qInfo("the link failed %lld ms after the cable was pulled", after);
        QCOMPARE(errors.first().first().toInt(), 10060);
        QVERIFY2(after >= 9000, "data is given 10 s to be acknowledged");
        QVERIFY2(failure.isEmpty(), qPrintable(failure)); // the 4096-byte bound was not what ended it
        // closing it reports the end of a link that was up
        QSignalSpy disconnects(&port, &LinkPort::OnWsDisconnect);
        port.SetOpen(false);
        QCOMPARE(disconnects.count(), 1);
    }

    // The same when the write is the first to hear of it (the event loop was busy): the socket layer
    // names no cause then, and the link still fails with the time-out.
    void writeThatFindsTheLinkDeadFailsWithTheTimeOut()
    {
        TestServer server;
        QVERIFY(server.Listen());
        TApdWinsockPort port;
        ConfigureTcp(port, QStringLiteral("127.0.0.1"), server.PortText(), false);
        QSignalSpy connects(&port, &LinkPort::OnWsConnect);
        QSignalSpy errors(&port, &LinkPort::OnWsError);
        port.SetOpen(true);
        QTRY_COMPARE_WITH_TIMEOUT(connects.count(), 1, 20000);
        port.PutChar('X');
        QTRY_COMPARE_WITH_TIMEOUT(server.received, QByteArray("X"), 10000);

        QVERIFY(SetLoopback(false));
        port.PutChar('Y');
        // no event loop meanwhile: the system gives up on the unacknowledged byte unseen
        QThread::sleep(12);
        QCOMPARE(errors.count(), 0);
        port.PutChar('Z');
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().toInt(), 10060);
    }

    // The real program against the simulator: frames flow, the cable is pulled, the failure is shown
    // within 15 s, the cable comes back and a new connection carries whole frames within 12 s.
    void pulledCableIsReportedAndTheLinkComesBack()
    {
        SimProcess sim;
        Program program;
        program.useService();
        StartRawServer(sim, program, {QStringLiteral("--duration"), QStringLiteral("180")});
        program.start();

        QVERIFY2(!sim.waitFor(QStringLiteral("second"), WholeCurrentSecond, 30000).isEmpty(), "frames flow");
        QTRY_COMPARE_WITH_TIMEOUT(program.lastStatus(), QStringLiteral("Connect"), 5000);

        QVERIFY(SetLoopback(false));
        const qint64 pulled = Now();
        QTRY_VERIFY_WITH_TIMEOUT(!program.firstStatusSince(pulled).second.isEmpty(), 30000);
        const auto failure = program.firstStatusSince(pulled);
        qInfo("\"%s\" shown %lld ms after the cable was pulled", qPrintable(failure.second),
              failure.first - pulled);
        QCOMPARE(failure.second, QStringLiteral("The operation timed out"));
        QVERIFY2(failure.first - pulled <= 15000, "the failure is shown within 15 s");
        QTRY_COMPARE_WITH_TIMEOUT(program.lastStatus(), QStringLiteral("Disconnect"), 5000);
        // a few attempts while the cable is out
        QTest::qWait(6000);

        QVERIFY(SetLoopback(true));
        const qint64 plugged = Now();
        const QJsonObject again = sim.waitFor(
            QStringLiteral("connect"),
            [](const QJsonObject& c) { return c.value(QStringLiteral("conn")).toInt() >= 2; }, 30000);
        QVERIFY2(!again.isEmpty(), "a new connection");
        const qint64 connectedAt = again.value(QStringLiteral("epoch_ms")).toInteger();
        const QJsonObject resumed = sim.waitFor(
            QStringLiteral("second"),
            [connectedAt](const QJsonObject& s) {
                return s.value(QStringLiteral("epoch_ms")).toInteger() > connectedAt && WholeCurrentSecond(s);
            },
            30000);
        QVERIFY2(!resumed.isEmpty(), "whole frames on the new connection");
        const qint64 back = resumed.value(QStringLiteral("epoch_ms")).toInteger() - plugged;
        qInfo("new connection %lld ms and whole frames %lld ms after the cable came back",
              connectedAt - plugged, back);
        QVERIFY2(back <= 12000, "whole frames again within 12 s");
        QTRY_COMPARE_WITH_TIMEOUT(program.lastStatus(), QStringLiteral("Connect"), 5000);
        QVERIFY(program.exceptionLog().isEmpty()); // link events, not failures
    }
};

int main(int argc, char** argv)
{
    // before any thread is started: the namespace is this thread's and its children's
    if (::unshare(CLONE_NEWNET) != 0)
        NamespaceFailure = QStringLiteral("no private network namespace: %1")
                               .arg(QString::fromLocal8Bit(std::strerror(errno)));
    QCoreApplication app(argc, argv);
    TestDeadLink test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_deadlink.moc"
