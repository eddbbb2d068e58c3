// The end of the Windows session, as Windows tells it: WM_QUERYENDSESSION and WM_ENDSESSION sent to the
// real program's window (on a display: the windows platform gives it a real window).
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>

namespace {

QString Program()
{
    return qEnvironmentVariable("CORVANE_BIN_DIR") + QStringLiteral("/corvaneclock.exe");
}

struct Windows
{
    DWORD pid;
    QList<HWND> found;
};

// The visible top-level windows of a process.
QList<HWND> VisibleWindowsOf(qint64 pid)
{
    Windows w{DWORD(pid), {}};
    ::EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL {
            auto* w = reinterpret_cast<Windows*>(param);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(hwnd, &owner);
            if (owner == w->pid && ::IsWindowVisible(hwnd))
                w->found.append(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&w));
    return w.found;
}

// The program's hidden top-level window, by which other programs find it.
HWND SessionWindowOf(qint64 pid)
{
    Windows w{DWORD(pid), {}};
    ::EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL {
            auto* w = reinterpret_cast<Windows*>(param);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(hwnd, &owner);
            wchar_t name[64] = {};
            ::GetClassNameW(hwnd, name, 63);
            if (owner == w->pid && QString::fromWCharArray(name) == QStringLiteral("CorvaneClockSession"))
                w->found.append(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&w));
    return w.found.isEmpty() ? nullptr : w.found.first();
}

QString TitleOf(HWND hwnd)
{
    wchar_t title[256] = {};
    ::GetWindowTextW(hwnd, title, 255);
    return QString::fromWCharArray(title);
}

// The real program on the windows platform, its output forwarded to the test's; ended when the test
// is, so a failed check leaves nothing running.
struct RunningProgram
{
    QProcess p;

    explicit RunningProgram(const QStringList& args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("windows"));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(Program(), args);
    }
    ~RunningProgram()
    {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(10000);
        }
    }
};

} // namespace

class TestWinSession : public QObject
{
    Q_OBJECT

private slots:
    // Windows asks whether the session may end, then ends it: the program agrees, writes its exit
    // record and ends with code 0, without asking the user anything.
    void endOfSession()
    {
        QVERIFY2(QFile::exists(Program()), qPrintable(Program()));
        QTemporaryDir home;
        const QString dataDir = home.path() + QStringLiteral("/CorvaneClock/");
        QVERIFY(QDir().mkpath(dataDir));
        QFile old(dataDir + QStringLiteral("PGMOPS.LOG"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("06/10/2012 08:00:00 Program Exit (0)\r\n");
        old.close();

        RunningProgram program({QStringLiteral("--data-dir"), QDir::toNativeSeparators(dataDir)});
        QProcess& p = program.p;
        QVERIFY2(p.waitForStarted(30000), qPrintable(p.errorString()));

        QList<HWND> windows;
        QTRY_VERIFY_WITH_TIMEOUT(
            !(windows = VisibleWindowsOf(p.processId())).isEmpty() || p.state() != QProcess::Running, 60000);
        QCOMPARE(p.state(), QProcess::Running);
        QCOMPARE(windows.size(), 1);
        const HWND window = windows.first();
        qInfo("the window: \"%s\"", qPrintable(TitleOf(window)));

        DWORD_PTR agreed = 0;
        QVERIFY(::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 30000, &agreed));
        QVERIFY2(agreed, "the program refused the end of the session");
        // still only the main window: the exit question is not shown
        QCOMPARE(VisibleWindowsOf(p.processId()).size(), 1);
        DWORD_PTR ignored = 0;
        ::SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, 0, SMTO_NORMAL, 30000, &ignored);

        // the record is there when WM_ENDSESSION returns, as Windows may end the process right then
        QFile log(dataDir + QStringLiteral("PGMOPS.LOG"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = log.readAll().split('\n');
        log.close();
        QCOMPARE(lines.size(), 3); // two lines and the empty rest after the last line end
        QCOMPARE(lines[0], QByteArray("06/10/2012 08:00:00 Program Exit (0)\r"));
        const QRegularExpression exitLine(
            QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d Program Exit \\(0\\)\r$"));
        QVERIFY2(exitLine.match(QString::fromLatin1(lines[1])).hasMatch(), lines[1].constData());

        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        // written once
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(log.readAll().count('\n'), 2);
    }

    // Another program (the uninstaller, an upgrade) asks the program to end with WM_CLOSE to its hidden
    // window: it ends as at the end of the session, with its exit record and code 0, window or not.
    void closeToTheHiddenWindowEndsIt_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("with its window") << QStringList{};
        QTest::newRow("headless") << QStringList{QStringLiteral("--headless")};
    }
    void closeToTheHiddenWindowEndsIt()
    {
        QFETCH(QStringList, args);
        QTemporaryDir home;
        const QString dataDir = home.path() + QStringLiteral("/CorvaneClock/");
        QVERIFY(QDir().mkpath(dataDir));
        // a link that can start (headless needs one), refused at once on 127.0.0.1
        QFile ini(dataDir + QStringLiteral("corvaneclock.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Data]\r\nMode=1\r\nIP=127.0.0.1\r\nSocket=9\r\nRaw=1\r\n");
        ini.close();
        RunningProgram program(args +
                               QStringList{QStringLiteral("--data-dir"), QDir::toNativeSeparators(dataDir)});
        QProcess& p = program.p;
        QVERIFY2(p.waitForStarted(30000), qPrintable(p.errorString()));
        HWND hidden = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((hidden = SessionWindowOf(p.processId())) || p.state() != QProcess::Running,
                                 60000);
        QVERIFY(hidden);
        // the folder is taken before the window is made
        QVERIFY(QFile::exists(dataDir + QStringLiteral("corvaneclock.lock")));

        DWORD_PTR ignored = 0;
        QVERIFY(::SendMessageTimeoutW(hidden, WM_CLOSE, 0, 0, SMTO_NORMAL, 30000, &ignored));
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        QFile log(dataDir + QStringLiteral("PGMOPS.LOG"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QRegularExpression exitLine(
            QStringLiteral("\\A\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d Program Exit \\(0\\)\r\n\\z"));
        const QByteArray written = log.readAll();
        QVERIFY2(exitLine.match(QString::fromLatin1(written)).hasMatch(), written.constData());
        // the folder is free again for the next start
        QVERIFY(!QFile::exists(dataDir + QStringLiteral("corvaneclock.lock")));
    }
};

QTEST_GUILESS_MAIN(TestWinSession)
#include "tst_winsession.moc"
