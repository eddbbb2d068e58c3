#include "EventGuard.h"
#include "Timer.h"

#include <QTest>

class Emitter : public QObject
{
    Q_OBJECT
signals:
    void value(int v);
};

class TestGuard : public QObject
{
    Q_OBJECT

    QStringList handled;

private slots:
    void init()
    {
        handled.clear();
        Guard::SetFailureHandler([this](QObject*, const QString& m) { handled << m; });
    }
    void cleanup() { Guard::ClearFailureHandler(); }

    void failureFromABoundHandlerReachesTheFailureHandler()
    {
        TTimer t;
        int after = 0;
        Guard::Bind(&t, &TTimer::OnTimer, this,
                    [] { throw EApdException(QStringLiteral("Failed to put entire block")); });
        Guard::Bind(&t, &TTimer::OnTimer, this, [&] { ++after; });
        t.Fire();
        QCOMPARE(handled, QStringList{QStringLiteral("Failed to put entire block")});
        QCOMPARE(after, 1); // the next handler of the same event still runs
        t.Fire();
        QCOMPARE(handled.size(), 2);
    }

    void signalArgumentsReachTheHandler()
    {
        Emitter e;
        int got = 0;
        Guard::Bind(&e, &Emitter::value, this, [&](int v) { got = v; });
        emit e.value(10061);
        QCOMPARE(got, 10061);
    }

    void foreignExceptionsAreHandledToo()
    {
        Guard::Run(this, [] { throw std::runtime_error("plain"); });
        Guard::Run(this, [] { throw 42; });
        QCOMPARE(handled, (QStringList{QStringLiteral("plain"), QStringLiteral("Unknown failure")}));
    }

    void failureRaisedByTheHandlerIsDropped()
    {
        Guard::SetFailureHandler([](QObject*, const QString&) { throw EFailure(QStringLiteral("again")); });
        Guard::Run(this, [] { throw EFailure(QStringLiteral("first")); });
        QCOMPARE(Guard::LastFailureMessage(), QStringLiteral("first"));
    }

    void failureDuringTheHandlerIsHandledOnceAfterIt()
    {
        int depth = 0, maxDepth = 0;
        Guard::SetFailureHandler([&](QObject*, const QString& m) {
            ++depth;
            maxDepth = std::max(maxDepth, depth);
            handled << m;
            if (m == QLatin1String("outer"))
                Guard::Run(this,
                           [] { throw EFailure(QStringLiteral("inner")); }); // as from a nested event loop
            --depth;
        });
        Guard::Run(this, [] { throw EFailure(QStringLiteral("outer")); });
        QCOMPARE(handled, (QStringList{QStringLiteral("outer"), QStringLiteral("inner")}));
        QCOMPARE(maxDepth, 1);
    }
};

QTEST_GUILESS_MAIN(TestGuard)
#include "tst_guard.moc"
