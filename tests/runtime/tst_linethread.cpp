#include "EventGuard.h"
#include "Failure.h"
#include "LineThread.h"
#include "Timer.h"

#include <QTest>

// The clock line's own thread: what is made there belongs to it, calls into it run there and hand back
// their answer or their failure, and a failure on any thread reaches the handler on the line's thread.
class TestLineThread : public QObject
{
    Q_OBJECT

private slots:
    void madeOnTheThreadWithItsChildren()
    {
        TLineThread line(QStringLiteral("clock line"));
        // a timer of a tree made on the thread is the thread's, so it ticks there
        auto* root = line.Make([] {
            auto* o = new QObject;
            new TTimer(o, 5, Qt::PreciseTimer);
            return o;
        });
        QCOMPARE(root->thread(), line.Thread());
        QThread* tickedOn = nullptr;
        QObject ticks;
        auto* timer = LineThread::Call(root, [root] { return root->findChild<TTimer*>(); });
        QCOMPARE(timer->thread(), line.Thread());
        connect(timer, &TTimer::OnTimer, &ticks, [&] { tickedOn = QThread::currentThread(); });
        LineThread::Call(root, [timer] { timer->SetEnabled(true); });
        QTRY_VERIFY(tickedOn); // queued to this thread's receiver
        QThread* handlerThread = nullptr;
        connect(
            timer, &TTimer::OnTimer, root, [&] { handlerThread = QThread::currentThread(); },
            Qt::DirectConnection);
        QTRY_COMPARE(LineThread::Call(root, [&] { return handlerThread; }), line.Thread());
        line.Destroy(root);
    }

    void callsHandBackTheAnswerOrTheFailure()
    {
        TLineThread line(QStringLiteral("clock line"));
        auto* home = line.Make([] { return new QObject; });
        QCOMPARE(LineThread::Call(home, [] { return QThread::currentThread(); }), line.Thread());
        QCOMPARE(LineThread::Call(home, [] { return QStringLiteral("answer"); }), QStringLiteral("answer"));
        // the failure is raised on the caller's side, where its guard takes it
        QString caught;
        try {
            LineThread::Call(home, [] { throw EFailure(QStringLiteral("I/O error writing Exception.log")); });
        } catch (const EFailure& e) {
            caught = e.Message();
        }
        QCOMPARE(caught, QStringLiteral("I/O error writing Exception.log"));
        // on the object's own thread, or with no thread running it, a call is a plain one
        QObject here;
        QCOMPARE(LineThread::Call(&here, [] { return QThread::currentThread(); }), QThread::currentThread());
        line.Destroy(home);
    }

    // The handler is the line's: a window's failure on the GUI thread is handled on the line's thread,
    // after the window's handler has returned, and counted at once.
    void failuresOfAnyThreadAreHandledOnTheHandlersThread()
    {
        TLineThread line(QStringLiteral("clock line"));
        auto* home = line.Make([] { return new QObject; });
        QStringList handled;
        QThread* handledOn = nullptr;
        LineThread::Call(home, [&] {
            Guard::SetFailureHandler(
                [&](QObject*, const QString& m) {
                    handled << m;
                    handledOn = QThread::currentThread();
                },
                home);
        });
        const int before = Guard::FailureCount();
        Guard::Run(this, [] { throw EFailure(QStringLiteral("Failed to put entire block")); });
        QCOMPARE(Guard::FailureCount(), before + 1);
        QCOMPARE(Guard::LastFailureMessage(), QStringLiteral("Failed to put entire block"));
        // read on the handler's thread, where it writes them
        QTRY_COMPARE(LineThread::Call(home, [&] { return handled; }),
                     QStringList{QStringLiteral("Failed to put entire block")});
        QCOMPARE(LineThread::Call(home, [&] { return handledOn; }), line.Thread());
        // one of its own thread is handled there at once
        LineThread::Call(home, [&] { Guard::Deliver(home, QStringLiteral("Disconnect")); });
        QCOMPARE(LineThread::Call(home, [&] { return handled.size(); }), 2);
        LineThread::Call(home, [] { Guard::ClearFailureHandler(); });
        line.Destroy(home);
    }
};

QTEST_GUILESS_MAIN(TestLineThread)
#include "tst_linethread.moc"
