#include "EngineFixture.h"
#include "FormFixture.h"
#include "TickTiming.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>

// Creation, first showing and closing of the main window, which drives the engine.
class TestLifecycle : public QObject
{
    Q_OBJECT

    std::unique_ptr<FormFixture> fx;

    TCorvaneClockForm& form() { return *fx->form; }
    FormProbe probe() { return fx->probe(); }
    TCorvaneClockEngine& engine() { return *fx->form->Engine; }
    TFrameState state() { return engine().FrameState(); }

    // Asks the window to close, with the exit dialog answering `answer`; returns whether it closed.
    bool requestClose(int answer)
    {
        TExitForm::setNextAnswer(answer);
        QCloseEvent e;
        QCoreApplication::sendEvent(&form(), &e);
        return e.isAccepted();
    }

private slots:
    void init() { fx = std::make_unique<FormFixture>(); }
    void cleanup()
    {
        fx.reset();
        // a test whose window ended the application leaves every later loop told to quit at once; a
        // run of the application's own loop clears that
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }

    // Before its first showing the window waits: no link is touched.
    void creationShowsTheWaitAndTouchesNoLink()
    {
        fx->create();
        auto p = probe();
        QCOMPARE(p.Shown(), false);
        QVERIFY(p.TrayIcon());
        // the engine it drives is created with it, and says where the settings are
        QCOMPARE(p.IniFileName(), engine().IniFileName());
        QVERIFY(p.IniFileName().endsWith(QStringLiteral("corvaneclock.ini")));
        QCOMPARE(form().ClockDisp->text(), QStringLiteral("SYNC WAIT"));
        QCOMPARE(form().Status->title(), QStringLiteral("Status"));
        QVERIFY(fx->port->calls.isEmpty());
    }

    void firstShowWithoutSettings()
    {
        fx->createShown();
        auto p = probe();
        QVERIFY(p.Shown());
        // the pacing interval the engine runs at is the one the control shows
        QCOMPARE(Probe(engine()).CharSendTimer()->Interval(), 13u);
        QCOMPARE(form().EditCharSendTime->Text(), QStringLiteral("13"));
        QCOMPARE(form().EditRM->text(), QStringLiteral("3")); // shows 3 while 6 rounds are sent
        QVERIFY(form().CharSend->isHidden());
        QVERIFY(!form().CharSend->isEnabled());
        QVERIFY(!form().ComPortSetup->isHidden());
        QVERIFY(form().WinSockSetup->isHidden());
        QCOMPARE(form().comportsbox->currentIndex(), -1);
        QCOMPARE(form().comportsbox->currentText(), QString());
        // no port chosen: nothing armed, and the settings page is brought to the front
        QVERIFY(!Probe(engine()).SerialPortConnect()->Enabled());
        QCOMPARE(engine().Settings().Kind, 0);
        QCOMPARE(engine().Settings().PortNumber, 0);
        QCOMPARE(form().tabs->currentIndex(), 1);
        QCOMPARE(form().Status->title(), QStringLiteral("Status"));
    }

    // A frame on its way out when the window is shown again goes on where it was, for six rounds.
    void laterShowingsChangeNothing()
    {
        fx->createShown();
        fx->port->Connect();
        fx->clock->setTime(11, 11, 11);
        Probe(engine()).SetClockTimer()->Fire();
        PaceTicks(engine(), 6);
        QCOMPARE(fx->port->written, QByteArray("X11111"));
        form().tabs->setCurrentIndex(0);
        form().hide();
        form().show();
        PaceTicks(engine(), 64);
        QCOMPARE(fx->port->written, QByteArray("X111111000").repeated(6));
        QCOMPARE(form().tabs->currentIndex(), 0);
    }

    void debugShowsThePacingControlsAndTakesOnlyLaterChanges()
    {
        fx->writeSettings("[Data]\r\nDebug=1\r\n");
        fx->createShown();
        QVERIFY(!form().CharSend->isHidden());
        QVERIFY(form().CharSend->isEnabled());
        QCOMPARE(form().EditCharSendTime->Text(), QStringLiteral("13"));
        // the initial text is not taken as a change (it would have set 3 rounds from "Rounds")
        QCOMPARE(state().Rounds, 6);
        form().EditCharSendTime->clear(); // a change of the text: empty, ignored
        QCOMPARE(state().CharInterval, 13u);
        form().EditCharSendTime->setCursorPosition(0);
        QTest::keyClicks(form().EditCharSendTime, QStringLiteral("150"));
        QCOMPARE(state().CharInterval, 150u);
        QCOMPARE(state().Rounds, 3);
    }

    void networkAddressOfBlanksCountsAsIncomplete()
    {
        fx->writeSettings("[Data]\r\nMode=1\r\nIP=\"   \"\r\nSocket=3001\r\n");
        fx->createShown();
        QVERIFY(form().ComPortSetup->isHidden());
        QVERIFY(!form().WinSockSetup->isHidden());
        QCOMPARE(form().tabs->currentIndex(), 1);
        // blanks still count as an address for arming: each attempt then fails and is retried
        QCOMPARE(engine().Settings().Host, QStringLiteral("   "));
        QVERIFY(Probe(engine()).SerialPortConnect()->Enabled());
    }

    void completeNetworkSettingsArmTheConnectAndShowTheStatusPage()
    {
        fx->writeSettings("[Data]\r\nMode=1\r\nIP=10.0.0.5\r\nSocket=3001\r\nRaw=1\r\n");
        fx->createShown();
        QCOMPARE(form().tabs->currentIndex(), 0);
        QVERIFY(Probe(engine()).SerialPortConnect()->Enabled());
        QCOMPARE(fx->port->DeviceLayer(), dlWinsock);
        QCOMPARE(fx->port->WsAddress(), QStringLiteral("10.0.0.5"));
        QCOMPARE(fx->port->WsPort(), QStringLiteral("3001"));
        QCOMPARE(fx->port->WsTelnet(), false);
    }

    void failedFirstShowRunsAgainAtTheNextShowing()
    {
        struct RefusingPort : FakeLinkPort
        {
            int refusals = 1;
            void SetDTR(bool on) override
            {
                if (refusals-- > 0)
                    throw EApdException(QStringLiteral("Failed to put entire block"));
                FakeLinkPort::SetDTR(on);
            }
        };
        auto* port = new RefusingPort;
        const int failures = Guard::FailureCount();
        fx->createShown(port);
        QVERIFY(Guard::FailureCount() > failures);
        QCOMPARE(probe().Shown(), false);
        form().hide();
        form().show();
        QCOMPARE(probe().Shown(), true);
    }

    void closeAnsweredExitShutsTheLinkDown()
    {
        fx->createShown();
        fx->port->Connect();
        QVERIFY(state().LinkUp);
        fx->port->calls.clear();
        QVERIFY(requestClose(3));
        QCOMPARE(state().LinkUp, false);
        QVERIFY(!probe().TrayIcon());
        QVERIFY(!Probe(engine()).SetClockTimer()->Enabled());
        QVERIFY(!Probe(engine()).SerialPortConnect()->Enabled());
        QCOMPARE(fx->port->calls, (QStringList{QStringLiteral("flush"), QStringLiteral("close")}));
        QVERIFY(!fx->port->Open());
        QCOMPARE(fx->port->delayCount, 0);
    }

    // The application is told to quit while the closing wait runs, on a port that never reports itself
    // closed: the wait ends there, and the window is let go.
    void closingWaitEndsWhenTheApplicationQuits()
    {
        fx->createShown();
        fx->port->ForceOpen(true);
        fx->port->stickOpen = true;
        fx->port->realDelay = true;
        bool quitSent = false;
        int stepsAfterQuit = 0;
        fx->port->onDelay = [&] {
            // a safety net so that this test ends even when the wait does not
            if (quitSent && ++stepsAfterQuit >= 4)
                fx->port->ForceOpen(false);
        };
        TCloseAction action = TCloseAction::caNone;
        bool returned = false;
        QTimer::singleShot(0, &form(), [&] {
            TExitForm::setNextAnswer(3);
            form().FormClose(&form(), action);
            returned = true;
        });
        QTimer::singleShot(700, &form(), [&] {
            quitSent = true;
            QCoreApplication::exit(0);
        });
        QCOMPARE(QCoreApplication::exec(), 0);
        const bool quitSeen = ApplicationQuitRequested();
        SetApplicationQuitRequested(false);

        QVERIFY(returned);
        QVERIFY(quitSent);
        QVERIFY2(stepsAfterQuit == 0, qPrintable(QStringLiteral("%1 more steps").arg(stepsAfterQuit)));
        QVERIFY(quitSeen);
        QVERIFY(fx->port->Open()); // the port never closed, and nothing waited for it any longer
        QCOMPARE(action, TCloseAction::caFree);
    }

    // The exit question's time-out ends no earlier than promised, started at the moment that would let
    // a coarse timer fire early.
    void exitQuestionTimeOutNeverEndsEarly()
    {
        const unsigned interval = 5000;
        const int phase = 200;
        fx->create();
        TExitForm question;
        TTimer* timer = question.TimeOutTImer;
        QCOMPARE(timer->Interval(), interval);
        const qint64 us = FirstTickAfterUs(*timer, phase, int(interval) * 4);
        QVERIFY2(us >= 0, "no tick");
        QVERIFY2(us >= qint64(interval) * 1000, qPrintable(QStringLiteral("ended after %1 us").arg(us)));
    }

    void closeAnsweredOtherwiseLeavesAllAsItWas_data()
    {
        QTest::addColumn<int>("answer"); // 0: nobody answers and the question's own time-out ends it
        QTest::newRow("cancel") << 2;
        QTest::newRow("time-out") << 0;
        QTest::newRow("unknown result") << 7;
    }
    void closeAnsweredOtherwiseLeavesAllAsItWas()
    {
        QFETCH(int, answer);
        fx->createShown();
        fx->port->Connect();
        bool timedOut = false;
        if (answer == 0) {
            // the real question, ended by its time-out's tick
            auto* poll = new QTimer(&form());
            connect(poll, &QTimer::timeout, poll, [poll, &timedOut] {
                if (ExitForm && ExitForm->isVisible()) {
                    poll->stop();
                    timedOut = true;
                    ExitForm->TimeOutTImer->Fire();
                }
            });
            poll->start(10);
            QCloseEvent e;
            TExitForm::clearNextAnswer();
            QCoreApplication::sendEvent(&form(), &e);
            QVERIFY(timedOut);
            QVERIFY(!e.isAccepted());
        } else {
            QVERIFY(!requestClose(answer));
        }
        QVERIFY(state().LinkUp);
        QVERIFY(probe().TrayIcon());
        QVERIFY(Probe(engine()).SetClockTimer()->Enabled());
        QVERIFY(fx->port->Open());
        QVERIFY(form().isVisible());
    }

    void closeAnsweredMinimizeKeepsTheProgramRunning()
    {
        fx->createShown();
        fx->port->Connect();
        QVERIFY(!requestClose(1));
        QVERIFY(state().LinkUp);
        QVERIFY(Probe(engine()).SetClockTimer()->Enabled());
        QVERIFY(probe().TrayIcon());
        QTRY_VERIFY(form().isMinimized() || form().isHidden());
    }

    void endOfSessionEndsAtOnceWithoutTheDialog()
    {
        fx->createShown();
        int loopResult = -1;
        QTimer::singleShot(0, &form(), [this] { engine().HookProc(22, 1, 0); });
        loopResult = QCoreApplication::exec();
        QCOMPARE(loopResult, 0);
        QVERIFY(ApplicationQuitRequested());
        // a close that follows does not ask
        TExitForm::setNextAnswer(2);
        QCloseEvent e;
        QCoreApplication::sendEvent(&form(), &e);
        QVERIFY(e.isAccepted());
        SetApplicationQuitRequested(false);
        TExitForm::setNextAnswer(0);
    }
};

QTEST_MAIN(TestLifecycle)
#include "tst_lifecycle.moc"
