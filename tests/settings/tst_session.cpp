#include "ExitUnit.h"
#include "FormFixture.h"
#include "RunLoop.h"

#include <QApplication>
#include <QTimer>
#include <csignal>

namespace {

// A link whose close never completes and whose waits really wait, with the event loop running.
class StuckPort : public FakeLinkPort
{
public:
    int waits = 0;
    std::function<void()> onFirstWait;
    void DelayTicks(int ticks) override
    {
        if (waits++ == 0 && onFirstWait)
            onFirstWait();
        LinkPort::DelayTicks(ticks);
    }
};

} // namespace

class TestSession : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        SetApplicationQuitRequested(false);
        TExitForm::clearNextAnswer();
    }

    // The exit dialog's own loop ends too: no answer is waited for.
    void endsWhileTheExitDialogIsOpen()
    {
        FormFixture fx;
        auto& f = fx.createShown();
        QTimer poll;
        bool raised = false;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!raised && ExitForm && ExitForm->isVisible()) {
                raised = true;
                ::raise(SIGTERM);
            }
        });
        poll.start(20);
        QTimer::singleShot(0, &f, [&f] { f.close(); });
        QCOMPARE(RunLoop(), 0);
        QVERIFY(raised);
        QVERIFY(f.isVisible()); // the close sequence did not run on
    }

    // The closing wait on a link that never closes ends at once.
    void endsDuringTheClosingWait()
    {
        FormFixture fx;
        auto* port = new StuckPort;
        fx.port = port;
        fx.form = std::make_unique<TCorvaneClockForm>(port);
        auto& f = *fx.form;
        f.show();
        port->ForceOpen(true);
        port->stickOpen = true;
        port->onFirstWait = [] { QTimer::singleShot(0, [] { ::raise(SIGTERM); }); };
        TExitForm::setNextAnswer(TExitForm::ResultExit);
        QTimer::singleShot(0, &f, [&f] { f.close(); });
        QCOMPARE(RunLoop(), 0);
        QVERIFY(port->waits >= 1);
        QVERIFY2(port->waits < 100, "the wait ran its full course");
    }
};

QTEST_MAIN(TestSession)
#include "tst_session.moc"
