// The command line the Windows service manager is given for corvaneclockd: each argument quoted as
// Windows programs split their command line, the program always in quotes; what a second install keeps
// of the registered one, and the options refused at install.
#include "ServiceSetup.h"

#include <QTest>

// Each check is a pair of slots that Qt Test matches by name: the slot ending in _data fills a
// table, and its partner runs once for each row. A QFETCH must use the name and type of a column
// added there, or the run aborts. Quoting is tested by itself first; the command lines expected
// further down follow the same rules, so a change to the quoting shows up in several tables.
class TestServiceSetup : public QObject
{
    Q_OBJECT

private slots:
    void quoteArgument_data()
    {
        // The columns hold QString though the rows stream plain literals, because Qt Test stores a
        // streamed C string as a QString.
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("plain word stays as it is") << "127.0.0.1:8080"
                                                   << "127.0.0.1:8080";
        QTest::newRow("path without blanks stays") << "C:\\ProgramData\\CorvaneClock"
                                                   << "C:\\ProgramData\\CorvaneClock";
        // Unquoted, an empty argument would vanish when the command line is split, and an option
        // before it would lose its value.
        QTest::newRow("empty becomes a pair of quotes") << ""
                                                        << "\"\"";
        QTest::newRow("blank is quoted") << "C:\\Clock Data"
                                         << "\"C:\\Clock Data\"";
        QTest::newRow("tab is quoted") << "a\tb"
                                       << "\"a\tb\"";
        QTest::newRow("quote is escaped") << "say \"hi\""
                                          << "\"say \\\"hi\\\"\"";
        // The argument is a, two backslashes, a quote, b. The two backslashes become four and a
        // fifth escapes the quote, so splitting gives back two backslashes and a literal quote.
        QTest::newRow("backslashes before a quote are doubled") << "a\\\\\"b"
                                                                << "\"a\\\\\\\\\\\"b\"";
        // Left single, the last backslash would escape the closing quote and the argument would
        // run on into whatever follows it.
        QTest::newRow("trailing backslash before the closing quote is doubled") << "C:\\Clock Data\\"
                                                                                << "\"C:\\Clock Data\\\\\"";
        // A backslash is special only in a run that ends at a quote, so the leading pair stays two
        // and the one before the share name stays one, though the blank puts the whole in quotes.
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
        // Whether an address was given is kept apart from its text, because an empty address is a
        // value of its own: false leaves the option out, true with an empty text writes it with a
        // pair of quotes.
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
        // Neither value has a blank, so both stay bare; the data directory comes before the status
        // address.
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

    // A second install: the registered command line, split back, and the options given again.
    void updated_data()
    {
        // The list is already split into arguments, the registered program first and its options
        // after it.
        QTest::addColumn<QStringList>("registered");
        QTest::addColumn<QString>("dataDir");
        QTest::addColumn<bool>("statusGiven");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("kept");
        const QString old = "C:\\Old\\corvaneclockd.exe";
        const QString exe = "C:\\Program Files\\Corvane Clock\\bin\\corvaneclockd.exe";
        // The new program path replaces the old one; only options are carried over.
        QTest::newRow("nothing registered, nothing kept")
            << QStringList{old} << QString() << false << QString() << QStringLiteral("\"%1\"").arg(exe)
            << QString();
        // The kept text quotes its values as the command line does and joins two options with
        // "and".
        QTest::newRow("both kept when neither is given")
            << QStringList{old, "--data-dir", "D:\\Clock Data", "--status-listen", ""} << QString() << false
            << QString()
            << QStringLiteral("\"%1\" --data-dir \"D:\\Clock Data\" --status-listen \"\"").arg(exe)
            << "--data-dir \"D:\\Clock Data\" and --status-listen \"\"";
        QTest::newRow("a data directory given again, the address kept")
            << QStringList{old, "--data-dir", "D:\\Clocks", "--status-listen", "127.0.0.1:8470"}
            << "E:\\Clocks" << false << QString()
            << QStringLiteral("\"%1\" --data-dir E:\\Clocks --status-listen 127.0.0.1:8470").arg(exe)
            << "--status-listen 127.0.0.1:8470";
        // The flag decides, not the text: given as empty, the address replaces the registered one
        // and is missing from the kept text. An empty data directory has no such flag and counts
        // as not given.
        QTest::newRow("an empty address given again serves none")
            << QStringList{old, "--data-dir", "D:\\Clocks", "--status-listen", "127.0.0.1:8470"} << QString()
            << true << QString()
            << QStringLiteral("\"%1\" --data-dir D:\\Clocks --status-listen \"\"").arg(exe)
            << "--data-dir D:\\Clocks";
        // Both spellings are read, but the result is always written as option, blank, value and in
        // the fixed order, here the reverse of the registered one.
        QTest::newRow("options typed with an equals sign")
            << QStringList{old, "--status-listen=8470", "--data-dir=D:\\Clocks"} << QString() << false
            << QString() << QStringLiteral("\"%1\" --data-dir D:\\Clocks --status-listen 8470").arg(exe)
            << "--data-dir D:\\Clocks and --status-listen 8470";
    }

    void updated()
    {
        QFETCH(QStringList, registered);
        QFETCH(QString, dataDir);
        QFETCH(bool, statusGiven);
        QFETCH(QString, status);
        QFETCH(QString, image);
        QFETCH(QString, kept);
        ServiceSetup::Registration given;
        given.program = "C:\\Program Files\\Corvane Clock\\bin\\corvaneclockd.exe";
        given.dataDir = dataDir;
        given.statusListenGiven = statusGiven;
        given.statusListen = status;
        QString said;
        // What was given wins over what was registered, and the last argument receives the text
        // naming the options carried over.
        const ServiceSetup::Registration updated =
            ServiceSetup::Updated(given, ServiceSetup::RegisteredOptions(registered), &said);
        QCOMPARE(ServiceSetup::ImagePath(updated), image);
        QCOMPARE(said, kept);
    }

    // What the service's start would not serve is refused at install; an empty address serves none.
    void optionsProblem_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("refused");
        QTest::newRow("empty serves none") << "" << false;
        QTest::newRow("a port alone") << "8470" << false;
        QTest::newRow("every interface") << "0.0.0.0:8470" << false;
        QTest::newRow("no address") << "not an address" << true;
        // Only a numeric address passes; a name is refused even with a valid port.
        QTest::newRow("a host name") << "clock.example.com:8470" << true;
        // Port numbers have 16 bits, so 65535 is the highest and 70000 cannot be used.
        QTest::newRow("a port out of range") << "127.0.0.1:70000" << true;
    }

    void optionsProblem()
    {
        QFETCH(QString, status);
        QFETCH(bool, refused);
        ServiceSetup::Registration r;
        // Set for the empty row too, so that row tests an address given as empty rather than one
        // left out.
        r.statusListenGiven = true;
        r.statusListen = status;
        const QString problem = ServiceSetup::OptionsProblem(r);
        // An empty text means the options are accepted.
        QCOMPARE(!problem.isEmpty(), refused);
        // Only the opening that names the option is fixed; the reason after it may be reworded
        // without breaking the test.
        if (refused)
            QVERIFY2(problem.startsWith("--status-listen cannot be used: "), qPrintable(problem));
    }
};

QTEST_GUILESS_MAIN(TestServiceSetup)
#include "tst_servicesetup.moc"
