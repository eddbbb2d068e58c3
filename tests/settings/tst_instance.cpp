// One program per data folder: the real program, twice, on a display of its own (Xvfb and openbox),
// linked to a TCP server of the test's own that counts who connects.
#include "ProcessStop.h"
#include "XSession.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

namespace {

QString Program()
{
    return qEnvironmentVariable("CORVANE_BIN_DIR") + QStringLiteral("/corvaneclock");
}

// The visible (mapped, not minimised) top-level windows of a process, as the window manager sees them.
QStringList VisibleWindows(qint64 pid)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                              QStringLiteral("--pid"), QString::number(pid)});
    xdotool.waitForFinished(10000);
    return QString::fromLatin1(xdotool.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString ActiveWindow()
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")});
    xdotool.waitForFinished(10000);
    return QString::fromLatin1(xdotool.readAllStandardOutput()).trimmed();
}

} // namespace

class TestInstance : public QObject
{
    Q_OBJECT

    std::unique_ptr<XSession> m_x;
    QTcpServer m_server;
    std::vector<std::unique_ptr<QTcpSocket>> m_links;
    QTemporaryDir m_home;
    std::vector<std::unique_ptr<QProcess>> m_programs;

    // A data folder whose settings link to the test's server.
    QString DataDir(const QString& name)
    {
        const QString dir = m_home.path() + QLatin1Char('/') + name;
        QDir().mkpath(dir);
        QFile ini(dir + QStringLiteral("/corvaneclock.ini"));
        if (ini.open(QIODevice::WriteOnly))
            ini.write(QStringLiteral("[Data]\r\nMode=1\r\nIP=127.0.0.1\r\nSocket=%1\r\nRaw=1\r\n")
                          .arg(m_server.serverPort())
                          .toLatin1());
        return dir;
    }

    // A program with its arguments: "corvaneclockd" first names the service instead of the window program.
    QProcess* Start(const QString& dataDir, QStringList args)
    {
        QString program = Program();
        if (!args.isEmpty() && args.constFirst() == QLatin1String("corvaneclockd")) {
            program = QStringLiteral(CORVANE_DAEMON_PATH);
            args.removeFirst();
        }
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::SeparateChannels);
        p->start(program, args + QStringList{QStringLiteral("--data-dir"), dataDir});
        p->waitForStarted(30000);
        m_programs.push_back(std::move(p));
        return m_programs.back().get();
    }

    // Connections the server has taken so far (their data is read and dropped).
    int Links()
    {
        while (m_server.hasPendingConnections())
            m_links.emplace_back(m_server.nextPendingConnection());
        for (auto& link : m_links)
            link->readAll();
        return int(m_links.size());
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(Program()), qPrintable(Program()));
        m_x = std::make_unique<XSession>();
        if (!m_x->Start())
            QSKIP(qPrintable(m_x->Why()));
        QVERIFY(m_server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    }

    void cleanup()
    {
        for (auto& p : m_programs)
            StopProcess(*p);
        m_programs.clear();
        m_links.clear();
    }

    // A second start on the folder ends with code 0 without linking, and the first one's window, started
    // minimised, comes back to the front.
    void secondStartBringsTheFirstForward()
    {
        const QString dir = DataDir(QStringLiteral("one"));
        QProcess* first = Start(dir, {QStringLiteral("--minimized")});
        QTRY_COMPARE_WITH_TIMEOUT(Links(), 1, 30000);
        QVERIFY(VisibleWindows(first->processId()).isEmpty());

        QProcess* second = Start(dir, {});
        QVERIFY(second->waitForFinished(30000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);

        QStringList shown;
        QTRY_VERIFY_WITH_TIMEOUT(!(shown = VisibleWindows(first->processId())).isEmpty(), 10000);
        QCOMPARE(shown.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(ActiveWindow(), shown.first(), 10000);
        // still the first one's link alone, and the first one goes on
        QTest::qWait(4000);
        QCOMPARE(Links(), 1);
        QCOMPARE(first->state(), QProcess::Running);
    }

    // Another data folder is another clock line: both run and link.
    void secondStartOnAnotherFolderRuns()
    {
        QProcess* first = Start(DataDir(QStringLiteral("studio1")), {QStringLiteral("--minimized")});
        QProcess* second = Start(DataDir(QStringLiteral("studio2")), {QStringLiteral("--minimized")});
        QTRY_COMPARE_WITH_TIMEOUT(Links(), 2, 30000);
        QCOMPARE(first->state(), QProcess::Running);
        QCOMPARE(second->state(), QProcess::Running);
    }

    // Without a window on one side there is nothing to hand over to: the second start says who holds the
    // folder and ends with a code a service manager sees as a failure; the first one keeps the line.
    void headlessSecondStartSaysWhyAndFails_data()
    {
        QTest::addColumn<QStringList>("firstArgs");
        QTest::addColumn<QStringList>("secondArgs");
        const QStringList window{QStringLiteral("--minimized")};
        const QStringList headless{QStringLiteral("--headless")};
        const QStringList service{QStringLiteral("corvaneclockd")};
        QTest::newRow("first with a window, second headless") << window << headless;
        QTest::newRow("first headless, second headless") << headless << headless;
        QTest::newRow("first with a window, second the service") << window << service;
        QTest::newRow("first the service, second the service") << service << service;
    }
    void headlessSecondStartSaysWhyAndFails()
    {
        QFETCH(QStringList, firstArgs);
        QFETCH(QStringList, secondArgs);
        const QString dir = DataDir(QStringLiteral("service"));
        QProcess* first = Start(dir, firstArgs);
        QTRY_COMPARE_WITH_TIMEOUT(Links(), 1, 30000);

        QProcess* second = Start(dir, secondArgs);
        QVERIFY(second->waitForFinished(30000));
        QCOMPARE(second->exitCode(), 75);
        const QString said = QString::fromUtf8(second->readAllStandardError());
        QVERIFY2(
            said.contains(QStringLiteral("Corvane Clock (process %1) already runs on the data directory %2")
                              .arg(first->processId())
                              .arg(dir)),
            qPrintable(said));
        QCOMPARE(first->state(), QProcess::Running);
        QCOMPARE(Links(), 1);
    }

    // One line, one sender: a window started on the folder of the service that feeds the clocks opens
    // no link of its own, and shows where the link status goes that the service feeds them.
    void windowBesideTheServiceShowsThatItFeedsTheClocks()
    {
        const QString dir = DataDir(QStringLiteral("service"));
        QProcess* service = Start(dir, {QStringLiteral("corvaneclockd")});
        QTRY_COMPARE_WITH_TIMEOUT(Links(), 1, 30000);

        QProcess* window = Start(dir, {});
        QString said;
        QTRY_VERIFY_WITH_TIMEOUT(
            (said += QString::fromUtf8(window->readAllStandardError()))
                .contains(QStringLiteral("Link: The Corvane Clock service feeds the clocks (running)")),
            30000);
        QTRY_VERIFY_WITH_TIMEOUT(!VisibleWindows(window->processId()).isEmpty(), 10000);
        // longer than the connect delay: still the service's link alone, and both go on
        QTest::qWait(5000);
        QCOMPARE(Links(), 1);
        QCOMPARE(window->state(), QProcess::Running);
        QCOMPARE(service->state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestInstance)
#include "tst_instance.moc"
