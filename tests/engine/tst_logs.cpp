/*
 * Checks Exception.log and PGMOPS.LOG byte for byte against a mock clock. Failures reach the
 * engine's handler directly through AppException or by escaping Guard::Run, and exit records come
 * from running the exit procedures; the test then reads back the file and, for failures, the state
 * of the link. Tests with an engine build their own fixture, because files, separators or
 * environment often have to be in place before createStarted. For failures that end the process,
 * the executable starts itself again: main sees a mode variable in the environment and goes to
 * RunChild instead of the tests.
 */
#include "EngineFixture.h"
#include "FatalExit.h"

#include <QCoreApplication>
#include <QLocale>
#include <QProcess>
#include <exception>

namespace {

// Names of the environment variables that carry the failure mode and the log directory from the
// parent test to the child process. The directory is handed over with its trailing slash.
const QByteArray ChildMode = "CORVANE_FATAL_CHILD";
const QByteArray ChildDir = "CORVANE_FATAL_DIR";

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wterminate"
#endif
// An exception leaving a noexcept function reaches no caller: the language calls std::terminate
// instead. The throw is deliberate, so GCC's warning about it is switched off around this
// function.
void ThrowsPastNoexcept() noexcept
{
    throw EFailure(QStringLiteral("thrown where nothing may throw"));
}
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// The ending of a process whose failure escaped everything, run in a child process.
int RunChild(const QByteArray& mode)
{
    // The order matters: the directory and the exit procedure have to be in place before anything
    // fails, or the dying process would have no record to write or nowhere to put it.
    ExitLogDirectory = QString::fromLocal8Bit(qgetenv(ChildDir.constData()));
    ExitProcs::AddExitProc(&WriteExitRecord);
    Fatal::InstallTerminateHandler();
    // Of the three modes this one alone runs under Fatal::Run, which receives the exception. The
    // other two end in std::terminate and depend on the handler installed above.
    if (mode == "thrown")
        return Fatal::Run([]() -> int { throw EFailure(QStringLiteral("escaped")); });
    if (mode == "noexcept")
        ThrowsPastNoexcept();
    if (mode == "terminate")
        std::terminate();
    // Reached when the mode matches none of the three names, so a misspelt mode gives an exit code
    // of its own.
    return 99;
}

} // namespace

class TestLogs : public QObject
{
    Q_OBJECT

private slots:
    // A line is two stamps, year first, then the message and CR LF. The separators replace the
    // slash and the colon in both stamps alike.
    void exceptionLine_data()
    {
        QTest::addColumn<QChar>("dateSep");
        QTest::addColumn<QChar>("timeSep");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("line");

        QTest::newRow("usual separators")
            << QChar('/') << QChar(':') << QStringLiteral("Port not open")
            << QByteArray("2012/06/11 14:05:09 2012/06/11 14:05:09 Port not open\r\n");
        QTest::newRow("regional date separator")
            << QChar('.') << QChar(':') << QStringLiteral("M")
            << QByteArray("2012.06.11 14:05:09 2012.06.11 14:05:09 M\r\n");
        QTest::newRow("regional time separator")
            << QChar('-') << QChar('.') << QStringLiteral("M")
            << QByteArray("2012-06-11 14.05.09 2012-06-11 14.05.09 M\r\n");
        // The blank after the second stamp stays even when no message follows it.
        QTest::newRow("empty message") << QChar('/') << QChar(':') << QString()
                                       << QByteArray("2012/06/11 14:05:09 2012/06/11 14:05:09 \r\n");
        // The a-umlaut is expected as the single byte E4; UTF-8 would have written the two bytes
        // C3 A4.
        QTest::newRow("single-byte text")
            << QChar('/') << QChar(':') << QStringLiteral("Ger\u00e4t")
            << QByteArray("2012/06/11 14:05:09 2012/06/11 14:05:09 Ger\xe4t\r\n");
    }
    void exceptionLine()
    {
        QFETCH(QChar, dateSep);
        QFETCH(QChar, timeSep);
        QFETCH(QString, message);
        QFETCH(QByteArray, line);
        EngineFixture fx;
        LogStamp::SetSeparators(dateSep, timeSep);
        auto& f = fx.createStarted();
        // The link is brought up first, because the checks that it is down and its clock timer
        // stopped would prove nothing on a link that was never up.
        fx.port->Connect();
        QVERIFY(fx.state().LinkUp);
        QVERIFY(Probe(f).SetClockTimer()->Enabled());

        Probe(f).AppException(Probe(f).SerialPort(), message);

        QCOMPARE(fx.readFile(fx.dataDir() + QStringLiteral("Exception.log")), line);
        // the link goes down and the restart cycle begins
        QVERIFY(!fx.state().LinkUp);
        QVERIFY(!Probe(f).SetClockTimer()->Enabled());
        QCOMPARE(f.LinkStatus(), QStringLiteral("Disconnect"));
        QVERIFY(Probe(f).SerialPortDisconnect()->Enabled());
    }

    // The handler's stamp is taken first, the writer's after it: across a second boundary they differ.
    void twoStampsAcrossASecond()
    {
        // Moves on 2 ms with each reading: the first gives 14:05:09.999, the second 14:05:10.001.
        // The counter is mutable because the overridden method is const.
        struct SteppingClock : Clock
        {
            mutable int calls = 0;
            QDateTime currentDateTimeImpl() const override
            {
                return QDateTime(QDate(2012, 6, 11), QTime(14, 5, 9, 999)).addMSecs(2 * calls++);
            }
            static void Use(Clock* c) { setInstance(c); }
        };
        EngineFixture fx;
        auto& f = fx.createStarted();
        // Installed after the start, so that readings made while starting do not use up the first
        // step. One extra reading before the handler's stamp would put both stamps at 14:05:10.
        SteppingClock::Use(new SteppingClock);
        Probe(f).AppException(Probe(f).SerialPort(), QStringLiteral("M"));
        // The writer's stamp stands first in the line although it is taken second, hence 10 before
        // 09.
        QCOMPARE(fx.readFile(fx.dataDir() + QStringLiteral("Exception.log")),
                 QByteArray("2012/06/11 14:05:10 2012/06/11 14:05:09 M\r\n"));
    }

    void failuresAppendBelowOldLines()
    {
        EngineFixture fx;
        fx.writeFile(fx.dataDir() + QStringLiteral("Exception.log"), "from an earlier run\r\n");
        auto& f = fx.createStarted();
        // a failure escaping a bound handler comes to the same handler
        Guard::Run(&f, [] { throw EApdException(QStringLiteral("Failed to put entire block")); });
        // 61 seconds take 14:05:09 to 14:06:10, so minute and second both change in the next line.
        fx.clock->advanceSecs(61);
        Guard::Run(&f, [] { throw EFailure(QStringLiteral("second")); });
        QCOMPARE(fx.readFile(fx.dataDir() + QStringLiteral("Exception.log")),
                 QByteArray("from an earlier run\r\n"
                            "2012/06/11 14:05:09 2012/06/11 14:05:09 Failed to put entire block\r\n"
                            "2012/06/11 14:06:10 2012/06/11 14:06:10 second\r\n"));
    }

    void logThatCannotBeWritten_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("data directory removed") << QStringLiteral("removed");
        QTest::newRow("log name taken by a folder") << QStringLiteral("taken");
#ifdef Q_OS_UNIX
        // no per-user folder can be made and the current directory is gone: there is no data directory
        QTest::newRow("no data directory") << QStringLiteral("none");
#endif
    }
    void logThatCannotBeWritten()
    {
        QFETCH(QString, where);
        EngineFixture fx;
        const QString cwd = QDir::currentPath();
        // Both places for a data directory are taken away before the engine starts: a folder
        // cannot be made beneath a plain file, and the current directory is deleted while the
        // process stands in it. Afterwards WorkDir is expected to be empty.
        if (where == QLatin1String("none")) {
            fx.writeFile(fx.home.filePath(QStringLiteral("not-a-folder")), "a file");
            qputenv("XDG_CONFIG_HOME", fx.home.filePath(QStringLiteral("not-a-folder")).toLocal8Bit());
            const QString gone = fx.home.filePath(QStringLiteral("gone"));
            QVERIFY(QDir().mkpath(gone));
            QVERIFY(QDir::setCurrent(gone));
            QVERIFY(QDir(gone).removeRecursively());
        }
        auto& f = fx.createStarted();
        // Put back right after the start, since the process must not stay in a deleted directory
        // and the check for a stray log below looks in the original one.
        QDir::setCurrent(cwd);
        if (where == QLatin1String("none"))
            QCOMPARE(f.WorkDir(), QString());
        // Removed after the start, when the engine already has its path, so it is the write itself
        // that meets the missing directory.
        if (where == QLatin1String("removed"))
            QVERIFY(QDir(fx.dataDir()).removeRecursively());
        if (where == QLatin1String("taken"))
            QDir().mkpath(fx.dataDir() + QStringLiteral("Exception.log"));

        Probe(f).AppException(Probe(f).SerialPort(), QStringLiteral("lost"));

        // A folder standing in the log's place must survive as a folder. In the other rows the
        // failed write must not create the data directory.
        if (where == QLatin1String("taken"))
            QVERIFY(QFileInfo(fx.dataDir() + QStringLiteral("Exception.log")).isDir());
        else
            QVERIFY(!QFileInfo::exists(fx.dataDir()));
        // Nor may the line end up in the current directory as a substitute.
        QVERIFY(!QFileInfo::exists(cwd + QStringLiteral("/Exception.log")));
        // the link is restarted all the same
        QCOMPARE(f.LinkStatus(), QStringLiteral("Disconnect"));
        QVERIFY(Probe(f).SerialPortDisconnect()->Enabled());
    }

    // A failure raised while the handler runs is dropped there; the steps after it still run.
    void failureInsideTheHandler()
    {
        EngineFixture fx;
        auto& f = fx.createStarted();
        // the link set-up cannot close the port
        fx.port->ForceOpen(true);
        // With the port forced open, the handler's attempt to close it raises this second failure
        // while the first is still being handled.
        fx.port->closeFailure = QStringLiteral("close refused");
        const int before = Guard::FailureCount();

        Guard::Run(&f, [] { throw EFailure(QStringLiteral("first")); });

        // The count rises by one, not two, and the log holds just the first message: the inner
        // failure leaves no trace in either.
        QCOMPARE(Guard::FailureCount(), before + 1);
        QCOMPARE(fx.readFile(fx.dataDir() + QStringLiteral("Exception.log")),
                 QByteArray("2012/06/11 14:05:09 2012/06/11 14:05:09 first\r\n"));
        QCOMPARE(f.LinkStatus(), QStringLiteral("Disconnect"));
        QVERIFY(Probe(f).SerialPortDisconnect()->Enabled());
        // Cleared so that closing the port while the fixture is torn down does not raise the
        // failure again.
        fx.port->closeFailure.clear();
    }

    // Failures that arrive while the handler waits for the port to close each get their line, in the
    // order they came, after the one being handled.
    void failuresDuringTheHandlerEachGetTheirLine()
    {
        EngineFixture fx;
        auto& f = fx.createStarted();
        fx.port->ForceOpen(true);
        // The port stays open when closed, which makes the handler wait; onDelay is called during
        // that wait and lets the test act in the middle of it.
        fx.port->stickOpen = true;
        int delays = 0;
        fx.port->onDelay = [&] {
            // Two failures are raised during the first delay only. Handling them may wait again,
            // and raising more each time would keep adding lines.
            if (++delays == 1) {
                Guard::Run(&f, [] { throw EFailure(QStringLiteral("second")); });
                fx.clock->advanceSecs(1);
                Guard::Run(&f, [] { throw EFailure(QStringLiteral("third")); });
            }
            // Lets the port go, which ends the handler's wait.
            fx.port->ForceOpen(false);
        };

        Guard::Run(&f, [] { throw EFailure(QStringLiteral("first")); });

        // The second failure was raised at 14:05:09 but is stamped 14:05:10, because a waiting
        // failure gets its stamps when its turn comes, after the clock has moved on.
        QCOMPARE(fx.readFile(fx.dataDir() + QStringLiteral("Exception.log")),
                 QByteArray("2012/06/11 14:05:09 2012/06/11 14:05:09 first\r\n"
                            "2012/06/11 14:05:10 2012/06/11 14:05:10 second\r\n"
                            "2012/06/11 14:05:10 2012/06/11 14:05:10 third\r\n"));
        QCOMPARE(f.LinkStatus(), QStringLiteral("Disconnect"));
    }

    // A log near its limit, then lines enough to pass it: the log with the lines that fitted becomes
    // NAME.1 (an older NAME.1 goes), the new log starts with the line that did not, and every line is
    // there, whole.
    void logsStayWithinTheirLimit_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("failures") << QStringLiteral("Exception.log");
        QTest::newRow("program exits") << QStringLiteral("PGMOPS.LOG");
    }
    void logsStayWithinTheirLimit()
    {
        QFETCH(QString, name);
        EngineFixture fx;
        const QString log = fx.dataDir() + name;
        QByteArray old;
        // An old line is 44 bytes, so the loop stops with 257 to 300 bytes free. A failure line
        // takes 51 or 52 bytes, so five fit and the sixth starts the new log; exit records take 38
        // or 39, so six or seven fit. Twenty of either are more than the space left.
        for (int i = 0; old.size() < LogLimitBytes - 300; ++i)
            old += QStringLiteral("06/10/2012 08:00:00 an earlier line %1\r\n")
                       .arg(i, 6, 10, QLatin1Char('0'))
                       .toLatin1();
        fx.writeFile(log, old);
        // Must be gone afterwards; the check that NAME.1 starts with the old log's lines shows
        // that it was replaced and not appended to.
        fx.writeFile(log + QStringLiteral(".1"), "the oldest lines\r\n");
        auto& f = fx.createStarted();

        QByteArray written;
        for (int i = 0; i < 20; ++i) {
            if (name == QLatin1String("Exception.log")) {
                Probe(f).AppException(Probe(f).SerialPort(), QStringLiteral("failure %1").arg(i));
            } else {
                // one exit record per run of the exit procedures
                ExitProcs::Reset();
                // After the reset this is the one procedure registered, so a run adds a single
                // line. The loop counter serves as the exit code, which makes the records
                // distinguishable.
                ExitProcs::AddExitProc(&WriteExitRecord);
                ExitProcs::RunExitProcs(i);
            }
            fx.clock->advanceSecs(1);
            const QByteArray now = fx.readFile(log);
            QVERIFY2(now.size() <= LogLimitBytes, qPrintable(QString::number(now.size())));
            // Takes the last line of the file. The search starts before the final newline and
            // finds the one that ends the previous line; in a log just begun there is none, so -1
            // + 1 gives 0 and the whole file is taken.
            written += now.mid(now.lastIndexOf('\n', now.size() - 2) + 1);
        }
        const QByteArray previous = fx.readFile(log + QStringLiteral(".1"));
        const QByteArray current = fx.readFile(log);
        // some lines still fitted into the old log, the rest began the new one
        QVERIFY(previous.startsWith(old));
        QVERIFY(previous.size() > old.size());
        QVERIFY(previous.size() <= LogLimitBytes);
        QVERIFY(!current.isEmpty());
        // Joined, the two files must equal the old lines plus those collected after each write,
        // which rules out a line lost, doubled, reordered or split between the files.
        QCOMPARE(previous + current, old + written);
        QCOMPARE(written.count("\r\n"), 20);
        const QByteArray last = name == QLatin1String("Exception.log") ? QByteArray(" failure 19\r\n")
                                                                       : QByteArray(" Program Exit (19)\r\n");
        QVERIFY2(current.endsWith(last), current.right(60).constData());
    }

    // Unlike a failure line, an exit record has one stamp, with the month first. The separator
    // applies to it too, and negative codes keep their sign.
    void exitRecord_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QChar>("dateSep");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("normal exit") << 0 << QChar('/')
                                     << QByteArray("06/11/2012 14:05:09 Program Exit (0)\r\n");
        QTest::newRow("failure code")
            << 1 << QChar('/') << QByteArray("06/11/2012 14:05:09 Program Exit (1)\r\n");
        QTest::newRow("negative code")
            << -3 << QChar('/') << QByteArray("06/11/2012 14:05:09 Program Exit (-3)\r\n");
        QTest::newRow("regional date separator")
            << 0 << QChar('.') << QByteArray("06.11.2012 14:05:09 Program Exit (0)\r\n");
    }
    void exitRecord()
    {
        QFETCH(int, code);
        QFETCH(QChar, dateSep);
        QFETCH(QByteArray, line);
        EngineFixture fx;
        LogStamp::SetSeparators(dateSep, QLatin1Char(':'));
        fx.writeFile(fx.dataDir() + QStringLiteral("PGMOPS.LOG"), "06/10/2012 08:00:00 Program Exit (0)\r\n");
        // No exit procedure is added here: the record relies on the one in place once the engine
        // has started.
        fx.createStarted();
        fx.engine.reset(); // the record is written after the engine is gone
        ExitProcs::RunExitProcs(code);
        QCOMPARE(fx.readFile(fx.dataDir() + QStringLiteral("PGMOPS.LOG")),
                 "06/10/2012 08:00:00 Program Exit (0)\r\n" + line);
    }

    void exitRecordWithoutDataDirectory()
    {
        EngineFixture fx;
        // No engine is started, so the procedure is added by hand and runs with an empty
        // directory. It must then leave no file in the home folder.
        ExitLogDirectory.clear();
        ExitProcs::AddExitProc(&WriteExitRecord);
        ExitProcs::RunExitProcs(0);
        QVERIFY(QDir(fx.home.path()).entryList(QDir::Files).isEmpty());
    }

    void regionalSeparators_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QChar>("dateSep");
        QTest::addColumn<QChar>("timeSep");
        QTest::newRow("en_US") << "en_US" << QChar('/') << QChar(':');
        QTest::newRow("de_DE") << "de_DE" << QChar('.') << QChar(':');
        QTest::newRow("nl_NL") << "nl_NL" << QChar('-') << QChar(':');
    }
    void regionalSeparators()
    {
        QFETCH(QString, locale);
        QFETCH(QChar, dateSep);
        QFETCH(QChar, timeSep);
        // The locale is passed in, so the result does not depend on the region of the machine
        // running the test.
        QCOMPARE(LogStamp::DateSeparatorOf(QLocale(locale)), dateSep);
        QCOMPARE(LogStamp::TimeSeparatorOf(QLocale(locale)), timeSep);
    }

    // A failure that escapes everything ends the process with a non-zero code, and the exit record
    // carries it.
    void failureEscapingEverything_data()
    {
        // The modes have to match the names RunChild compares with.
        QTest::addColumn<QByteArray>("mode");
        QTest::newRow("thrown out of the program") << QByteArray("thrown");
        QTest::newRow("thrown past noexcept") << QByteArray("noexcept");
        QTest::newRow("terminate") << QByteArray("terminate");
    }
    void failureEscapingEverything()
    {
        QFETCH(QByteArray, mode);
        QTemporaryDir dir;
        QProcess child;
        // The child inherits the whole environment plus the additions. They are set for the child
        // alone, so the parent's own main still runs the tests.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(ChildMode), QString::fromLatin1(mode));
        env.insert(QString::fromLatin1(ChildDir), dir.path() + QLatin1Char('/'));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(30000));
        // An abort, the default ending of std::terminate, would count as a crash on Unix; the
        // handler has to turn it into an ordinary exit with a code.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), Fatal::FailureExitCode);
        const QByteArray log = EngineFixture::readFile(dir.filePath(QStringLiteral("PGMOPS.LOG")));
        QVERIFY2(log.endsWith(" Program Exit (1)\r\n"), log.constData());
        // One newline means one record: the way out must not run the exit procedure twice.
        QCOMPARE(log.count('\n'), 1);
    }
};

int main(int argc, char* argv[])
{
    // Decided before the application object and QTest exist, so that nothing of the test framework
    // stands between the child's failure and the end of its process.
    const QByteArray mode = qgetenv(ChildMode.constData());
    if (!mode.isEmpty())
        return RunChild(mode);
    QCoreApplication app(argc, argv);
    TestLogs test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_logs.moc"
