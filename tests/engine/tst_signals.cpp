#include "EngineFixture.h"
#include "RunLoop.h"
#include "SessionHook.h"

#include <QCoreApplication>
#include <QTimer>
#include <csignal>

// SIGTERM, SIGHUP and SIGINT end the session of the clock line: at once, with code 0 and the exit record.
// Where the program reads its settings again on a hang-up (the service), SIGHUP does that instead.
class TestSignals : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { SetApplicationQuitRequested(false); }

    void signalEndsTheSession_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    void signalEndsTheSession()
    {
        QFETCH(int, signal);
        EngineFixture fx;
        fx.createStarted();
        QTimer::singleShot(0, [signal] { ::raise(signal); });
        QCOMPARE(RunLoop(), 0);
        QVERIFY(ApplicationQuitRequested());
        // the program then destroys the engine and runs the exit procedures with the loop's code
        fx.engine.reset();
        ExitProcs::RunExitProcs(0);
        QCOMPARE(fx.readFile(fx.dataDir() + QStringLiteral("PGMOPS.LOG")),
                 QByteArray("06/11/2012 14:05:09 Program Exit (0)\r\n"));
    }

    // Started with interrupts ignored (a background job of a shell): Ctrl+C stays ignored.
    void ignoredInterruptStaysIgnored()
    {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction former = {};
        ::sigaction(SIGINT, &ignore, &former);
        {
            EngineFixture fx;
            fx.createStarted();
            struct sigaction during = {};
            ::sigaction(SIGINT, nullptr, &during);
            QVERIFY(during.sa_handler == SIG_IGN);
            QTimer::singleShot(0, [] { ::raise(SIGINT); });
            QTimer::singleShot(500, [] { QCoreApplication::exit(7); });
            QCOMPARE(QCoreApplication::exec(), 7);
            QVERIFY(!ApplicationQuitRequested());
        }
        ::sigaction(SIGINT, &former, nullptr);
    }

    // The service's hang-up: the settings read again and the line running on; an end that comes with it
    // wins, and the reload goes with the engine.
    void hangUpReloadsWhereAReloadIsSet()
    {
        int reloads = 0;
        {
            EngineFixture fx;
            fx.createStarted();
            SessionHook::SetReload([&] {
                ++reloads;
                QCoreApplication::exit(5);
            });
            QTimer::singleShot(0, [] { ::raise(SIGHUP); });
            QCOMPARE(RunLoop(), 5);
            QCOMPARE(reloads, 1);
            QVERIFY(!ApplicationQuitRequested());

            QTimer::singleShot(0, [] {
                ::raise(SIGHUP);
                ::raise(SIGTERM);
            });
            QCOMPARE(RunLoop(), 0);
            QCOMPARE(reloads, 1);
            QVERIFY(ApplicationQuitRequested());
        }
        SetApplicationQuitRequested(false);
        // a new engine without a reload of its own: the hang-up ends it
        EngineFixture fx;
        fx.createStarted();
        QTimer::singleShot(0, [] { ::raise(SIGHUP); });
        QCOMPARE(RunLoop(), 0);
        QCOMPARE(reloads, 1);
    }

    // After the engine is gone the signals get their former handling back.
    void hookGoesWithTheEngine()
    {
        struct sigaction former = {};
        ::sigaction(SIGTERM, nullptr, &former);
        {
            EngineFixture fx;
            fx.create();
            struct sigaction during = {};
            ::sigaction(SIGTERM, nullptr, &during);
            QVERIFY(during.sa_handler != former.sa_handler);
        }
        struct sigaction after = {};
        ::sigaction(SIGTERM, nullptr, &after);
        QVERIFY(after.sa_handler == former.sa_handler);
    }
};

QTEST_GUILESS_MAIN(TestSignals)
#include "tst_signals.moc"
