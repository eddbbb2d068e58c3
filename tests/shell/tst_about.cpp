#include "ShellFixture.h"

#include "MessageBox.h"
#include "MockClock.h"

#include <QAction>
#include <QDesktopServices>
#include <QLocale>
#include <QUrl>

// Receives what the "Web Site" command hands to the desktop instead of a browser.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

// The About box's text and the web page command.
class TestAbout : public QObject
{
    Q_OBJECT

    std::unique_ptr<Sandbox> sandbox;
    const QDateTime start{QDate(2012, 6, 11), QTime(14, 5, 9, 250)};

    // The maker's name that the build puts into this test program's version information, as into the
    // real program's.
    static QString CompanyName() { return QStringLiteral(EXPECTED_COMPANY); }

private slots:
    void initTestCase() { sandbox = std::make_unique<Sandbox>(); }
    void cleanupTestCase() { sandbox.reset(); }
    void cleanup()
    {
        MockClock::uninstall();
        QLocale::setDefault(QLocale::c());
    }

    void uptime_data()
    {
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<QString>("uptimeLine");
        QTest::newRow("seven seconds") << qint64(7000) << QStringLiteral("Uptime: 0 Days 00:00:07");
        QTest::newRow("just under a second shows none")
            << qint64(999) << QStringLiteral("Uptime: 0 Days 00:00:00");
        QTest::newRow("one day and one second")
            << qint64(86401000) << QStringLiteral("Uptime: 1 Days 00:00:01");
        QTest::newRow("1.99 days is one day")
            << qint64(86400000 + 85535000 + 999) << QStringLiteral("Uptime: 1 Days 23:45:35");
        QTest::newRow("two days 3 h 4 min 5 s") << qint64(((2 * 24 + 3) * 3600 + 4 * 60 + 5) * 1000LL)
                                                << QStringLiteral("Uptime: 2 Days 03:04:05");
        QTest::newRow("clock set back two hours")
            << qint64(-7200000) << QStringLiteral("Uptime: 0 Days 02:00:00");
    }
    void uptime()
    {
        QFETCH(qint64, elapsedMs);
        QFETCH(QString, uptimeLine);
        MockClock* clock = MockClock::install(start);
        FormUnderTest t;
        clock->advanceMsecs(elapsedMs);

        const QString text = t.form->AboutText();
        QCOMPARE(text, CompanyName() + QStringLiteral("\rClock Sync Program ") + t.probe().VersionText() +
                           QStringLiteral(" \r") + uptimeLine + QStringLiteral("\r"));
        QVERIFY(!text.contains(QLatin1Char('\n')));
    }

    void firstLineIsTheMakersName()
    {
        QVERIFY(!CompanyName().isEmpty());
        FormUnderTest t;
        QCOMPARE(t.form->AboutText().section(QLatin1Char('\r'), 0, 0), CompanyName());
    }

    void uptimeUsesTheLocaleTimeSeparator()
    {
        // Finnish writes times as 14.05.09
        QLocale::setDefault(QLocale(QLocale::Finnish, QLocale::Finland));
        MockClock* clock = MockClock::install(start);
        FormUnderTest t;
        clock->advanceSecs(3 * 3600 + 4 * 60 + 5);
        QVERIFY(t.form->AboutText().endsWith(QStringLiteral("Uptime: 0 Days 03.04.05\r")));
    }

    void uptimeIsWallClockAcrossADaylightSavingChange()
    {
        // 01:30 to 03:30 local on the night the clocks go forward: one real hour, two on the wall clock
        qputenv("TZ", "Europe/Berlin");
        MockClock* clock = MockClock::install(QDateTime(QDate(2012, 3, 25), QTime(1, 30)));
        FormUnderTest t;
        clock->set(QDateTime(QDate(2012, 3, 25), QTime(3, 30)));
        const QString text = t.form->AboutText();
        qunsetenv("TZ");
        QVERIFY2(text.endsWith(QStringLiteral("Uptime: 0 Days 02:00:00\r")), qPrintable(text));
    }

    void aboutShowsTheTextInAnInformationBox()
    {
        MockClock* clock = MockClock::install(start);
        FormUnderTest t;
        clock->advanceSecs(7);
        MessageBoxes::setNextAnswer(QMessageBox::Ok);
        const int before = MessageBoxes::shownCount();
        t.form->About1->trigger();
        QCOMPARE(MessageBoxes::shownCount(), before + 1);
        QCOMPARE(MessageBoxes::lastTitle(), QStringLiteral("Information"));
        QCOMPARE(MessageBoxes::lastText(), t.form->AboutText());
    }

    void webSiteOpensTheMakersPage()
    {
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
        FormUnderTest t;
        t.form->WebSite1->trigger();
        t.port->Connect();
        QVERIFY(t.state().LinkUp);
        t.form->WebSite1->trigger(); // the same with the link up
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        const QUrl page(QStringLiteral("http://" CORVANE_WEB_HOST "/CorvaneClock/"));
        QCOMPARE(catcher.urls, (QList<QUrl>{page, page}));
        QCOMPARE(page.scheme(), QStringLiteral("http"));
        QCOMPARE(page.path(), QStringLiteral("/CorvaneClock/"));
    }
};

QTEST_MAIN(TestAbout)
#include "tst_about.moc"
