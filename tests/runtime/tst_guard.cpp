#include "EventGuard.h"
#include "Timer.h"

#include <QHash>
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

    // Failures that arrive while the handler runs (as from the event loops nested in it) each get their
    // turn, in order, however many come and in whichever round they come.
    void everyFailureDuringTheHandlerIsHandledInOrder_data()
    {
        QTest::addColumn<QStringList>("raisedDuring");
        QTest::addColumn<QStringList>("expected");
        // "a>b,c": while handling a, b and c arrive
        QTest::newRow("two while the first runs")
            << QStringList{"first>second,third"} << QStringList{"first", "second", "third"};
        QTest::newRow("one in the second round")
            << QStringList{"first>second", "second>third"} << QStringList{"first", "second", "third"};
        QTest::newRow("a chain of four rounds")
            << QStringList{"a>b", "b>c", "c>d", "d>e"} << QStringList{"a", "b", "c", "d", "e"};
    }
    void everyFailureDuringTheHandlerIsHandledInOrder()
    {
        QFETCH(QStringList, raisedDuring);
        QFETCH(QStringList, expected);
        QHash<QString, QStringList> during;
        for (const QString& rule : raisedDuring)
            during.insert(rule.section(QLatin1Char('>'), 0, 0),
                          rule.section(QLatin1Char('>'), 1).split(QLatin1Char(',')));
        int depth = 0, maxDepth = 0;
        Guard::SetFailureHandler([&](QObject*, const QString& m) {
            ++depth;
            maxDepth = std::max(maxDepth, depth);
            handled << m;
            for (const QString& next : during.value(m))
                Guard::Run(this, [&] { throw EFailure(next); });
            --depth;
        });
        Guard::Run(this, [&] { throw EFailure(expected.first()); });
        QCOMPARE(handled, expected);
        QCOMPARE(maxDepth, 1);
        // the handler is free again afterwards
        Guard::Run(this, [] { throw EFailure(QStringLiteral("later")); });
        QCOMPARE(handled.last(), QStringLiteral("later"));
    }
};

QTEST_GUILESS_MAIN(TestGuard)
#include "tst_guard.moc"
