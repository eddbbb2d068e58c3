// The command line the Windows service manager is given for corvaneclockd: each argument quoted as
// Windows programs split their command line, the program always in quotes.
#include "ServiceSetup.h"

#include <QTest>

class TestServiceSetup : public QObject
{
    Q_OBJECT

private slots:
    void quoteArgument_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("plain word stays as it is") << "127.0.0.1:8080"
                                                   << "127.0.0.1:8080";
        QTest::newRow("path without blanks stays") << "C:\\ProgramData\\CorvaneClock"
                                                   << "C:\\ProgramData\\CorvaneClock";
        QTest::newRow("empty becomes a pair of quotes") << ""
                                                        << "\"\"";
        QTest::newRow("blank is quoted") << "C:\\Clock Data"
                                         << "\"C:\\Clock Data\"";
        QTest::newRow("tab is quoted") << "a\tb"
                                       << "\"a\tb\"";
        QTest::newRow("quote is escaped") << "say \"hi\""
                                          << "\"say \\\"hi\\\"\"";
        QTest::newRow("backslashes before a quote are doubled") << "a\\\\\"b"
                                                                << "\"a\\\\\\\\\\\"b\"";
        QTest::newRow("trailing backslash before the closing quote is doubled") << "C:\\Clock Data\\"
                                                                                << "\"C:\\Clock Data\\\\\"";
        QTest::newRow("backslashes inside stay single") << "\\\\server\\share x"
                                                        << "\"\\\\server\\share x\"";
    }

    void quoteArgument()
    {
        QFETCH(QString, argument);
        QFETCH(QString, quoted);
        QCOMPARE(ServiceSetup::QuoteArgument(argument), quoted);
    }

    void imagePath_data()
    {
        QTest::addColumn<QString>("dataDir");
        QTest::addColumn<bool>("statusGiven");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("expected");
        const QString exe = "C:\\Program Files\\Corvane Clock\\bin\\corvaneclockd.exe";
        QTest::newRow("program alone, quoted though it has blanks or not")
            << QString() << false << QString() << QStringLiteral("\"%1\"").arg(exe);
        QTest::newRow("data directory with a blank")
            << "D:\\Clock Data" << false << QString()
            << QStringLiteral("\"%1\" --data-dir \"D:\\Clock Data\"").arg(exe);
        QTest::newRow("empty status address kept, serving none")
            << QString() << true << QString() << QStringLiteral("\"%1\" --status-listen \"\"").arg(exe);
        QTest::newRow("both options")
            << "D:\\Clocks" << true << "127.0.0.1:8080"
            << QStringLiteral("\"%1\" --data-dir D:\\Clocks --status-listen 127.0.0.1:8080").arg(exe);
    }

    void imagePath()
    {
        QFETCH(QString, dataDir);
        QFETCH(bool, statusGiven);
        QFETCH(QString, status);
        QFETCH(QString, expected);
        ServiceSetup::Registration r;
        r.program = "C:\\Program Files\\Corvane Clock\\bin\\corvaneclockd.exe";
        r.dataDir = dataDir;
        r.statusListenGiven = statusGiven;
        r.statusListen = status;
        QCOMPARE(ServiceSetup::ImagePath(r), expected);
    }
};

QTEST_GUILESS_MAIN(TestServiceSetup)
#include "tst_servicesetup.moc"
