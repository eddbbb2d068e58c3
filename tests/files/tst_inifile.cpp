/*
 * Checks how TIniFile reads and writes ini files by comparing real files on disk byte for byte. A
 * test puts raw bytes in a file, or leaves it missing, then calls the reader or writer and checks
 * the returned value, the failure text or the bytes left behind. Table-driven tests come in pairs:
 * a function ending in _data fills the rows, and the one of the same name without the suffix runs
 * once per row. The tests share one temporary folder and mostly one file name in it, which is
 * cleared before each row so that no row sees the file of the one before.
 */
#include "Failure.h"
#include "IniFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace {

// Opens without the Text flag, so CR and LF reach the disk as given on every platform. A failed
// check returns from this helper only: the test is marked as failed, but the caller runs on. The
// data is complete on disk once the helper returns, because the QFile closes there.
void WriteFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(data), data.size());
}

// A file that cannot be opened gives empty bytes, the same as an empty file, so callers compare
// with content that is not empty.
QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestIniFile : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // The folder lives as long as the test object, so this path is the same in all tests and rows.
    QString path() const { return dir.filePath(QStringLiteral("corvaneclock.ini")); }

private slots:
    // Qt Test calls this before each test function and each data row. It removes a plain file, a
    // named pipe or a link (the link itself, not its target), but not a directory, so a test that
    // makes a directory here has to remove it itself.
    void init() { QFile::remove(path()); }

    void readInteger_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("expected");

        // Must equal the default that readInteger passes. No row has -77 as its stored number, so
        // getting it back proves that the default was used.
        const int def = -77;
        QTest::newRow("decimal") << QByteArray("[Data]\r\nMode=42\r\n") << 42;
        QTest::newRow("negative decimal") << QByteArray("[Data]\r\nMode=-17\r\n") << -17;
        QTest::newRow("0x hex") << QByteArray("[Data]\r\nMode=0x1\r\n") << 1;
        // 0x1AF is 1*256 + 10*16 + 15 = 431; prefix and digits may be in either case.
        QTest::newRow("0X hex, mixed case digits") << QByteArray("[Data]\r\nMode=0X1aF\r\n") << 0x1AF;
        QTest::newRow("dollar hex") << QByteArray("[Data]\r\nMode=$FF\r\n") << 255;
        // Hex is taken as a 32-bit pattern: 4294967295 - 4294967296 = -1. Decimal is held to the
        // signed range instead, as the "above 32-bit" row shows.
        QTest::newRow("eight hex digits fill 32 bits") << QByteArray("[Data]\r\nMode=$FFFFFFFF\r\n") << -1;
        QTest::newRow("blanks around the value") << QByteArray("[Data]\r\nMode =  7 \t\r\n") << 7;
        QTest::newRow("quoted number") << QByteArray("[Data]\r\nMode=\"5\"\r\n") << 5;
        // Written as a subtraction because 2147483648 does not fit an int, and the minus sign is
        // applied only after the literal has its type.
        QTest::newRow("lowest 32-bit")
            << QByteArray("[Data]\r\nMode=-2147483648\r\n") << int(-2147483647 - 1);
        QTest::newRow("highest 32-bit") << QByteArray("[Data]\r\nMode=2147483647\r\n") << 2147483647;
        QTest::newRow("above 32-bit") << QByteArray("[Data]\r\nMode=2147483648\r\n") << def;
        QTest::newRow("below 32-bit") << QByteArray("[Data]\r\nMode=-2147483649\r\n") << def;
        // Nine digits, the value 2^32. Keeping only the low 32 bits would give 0, so the default
        // shows that the value is rejected, not cut.
        QTest::newRow("hex above 32 bits") << QByteArray("[Data]\r\nMode=0x100000000\r\n") << def;
        QTest::newRow("trailing garbage") << QByteArray("[Data]\r\nMode=12abc\r\n") << def;
        QTest::newRow("words") << QByteArray("[Data]\r\nMode=serial\r\n") << def;
        QTest::newRow("prefix without digits") << QByteArray("[Data]\r\nMode=0x\r\n") << def;
        QTest::newRow("inner blank") << QByteArray("[Data]\r\nMode=1 2\r\n") << def;
        QTest::newRow("empty value") << QByteArray("[Data]\r\nMode=\r\n") << def;
        QTest::newRow("names in other case") << QByteArray("[DATA]\r\nmODE=3\r\n") << 3;
        QTest::newRow("missing key") << QByteArray("[Data]\r\nPort=COM1\r\n") << def;
        QTest::newRow("missing section") << QByteArray("[Window]\r\nMode=3\r\n") << def;
        // A key above the first header belongs to no section, even though [Data] follows it.
        QTest::newRow("key before any section") << QByteArray("Mode=3\r\n[Data]\r\n") << def;
        QTest::newRow("first of two keys") << QByteArray("[Data]\r\nMode=1\r\nMode=2\r\n") << 1;
        QTest::newRow("first of two sections") << QByteArray("[Data]\r\nMode=1\r\n[Data]\r\nMode=2\r\n") << 1;
        // The search for a key has to end at the next header; running on would return 2 from
        // [Window].
        QTest::newRow("key in the wrong section")
            << QByteArray("[Data]\r\nX=1\r\n[Window]\r\nMode=2\r\n") << def;
        QTest::newRow("comment is not the key") << QByteArray("[Data]\r\n;Mode=4\r\n") << def;
        QTest::newRow("LF line ends, no final newline") << QByteArray("[Data]\nMode=9") << 9;
    }
    void readInteger()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, expected);
        WriteFile(path(), file);
        // The object is built after the file is written, so the row's bytes are there whenever it
        // reads them.
        QCOMPARE(TIniFile(path()).ReadInteger(QStringLiteral("Data"), QStringLiteral("Mode"), -77), expected);
    }

    void readString_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QByteArray("10.0.0.5") << QStringLiteral("10.0.0.5");
        QTest::newRow("blanks around") << QByteArray("  a b \t") << QStringLiteral("a b");
        // Blanks outside the quotes go, those inside stay: quoting is how a value keeps its outer
        // blanks.
        QTest::newRow("double quotes") << QByteArray("\" spaced \"") << QStringLiteral(" spaced ");
        QTest::newRow("single quotes") << QByteArray("'x'") << QStringLiteral("x");
        QTest::newRow("quotes that do not pair") << QByteArray("\"x'") << QStringLiteral("\"x'");
        // The first and last character are the same one here, so a pair needs at least two
        // characters before anything is stripped.
        QTest::newRow("one quote alone") << QByteArray("\"") << QStringLiteral("\"");
        QTest::newRow("equals sign in the value") << QByteArray("a=b") << QStringLiteral("a=b");
        // The byte E9 alone is not valid UTF-8; it has to come out as U+00E9, one byte to one
        // character.
        QTest::newRow("single-byte text") << QByteArray("caf\xe9") << QStringLiteral("caf\u00e9");
        // A key that is present but empty gives an empty string, not the default "def".
        // ReadInteger differs: there an empty value gives the default.
        QTest::newRow("empty") << QByteArray("") << QString();
    }
    void readString()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, expected);
        WriteFile(path(), "[Data]\r\nIP=" + value + "\r\n");
        const QString got =
            TIniFile(path()).ReadString(QStringLiteral("Data"), QStringLiteral("IP"), QStringLiteral("def"));
        QCOMPARE(got, expected);
    }

    // In the rows with a number the default is the opposite of the expected result, so returning
    // the default cannot pass. In the rows with a word the two are equal: "yes" stays false and
    // "no" stays true, since words are not interpreted.
    void readBool_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("def");
        QTest::addColumn<bool>("expected");
        QTest::newRow("1") << QByteArray("[Data]\r\nRaw=1\r\n") << false << true;
        QTest::newRow("0") << QByteArray("[Data]\r\nRaw=0\r\n") << true << false;
        QTest::newRow("any other number") << QByteArray("[Data]\r\nRaw=5\r\n") << false << true;
        QTest::newRow("negative number") << QByteArray("[Data]\r\nRaw=-1\r\n") << false << true;
        QTest::newRow("not a number, default false") << QByteArray("[Data]\r\nRaw=yes\r\n") << false << false;
        QTest::newRow("not a number, default true") << QByteArray("[Data]\r\nRaw=no\r\n") << true << true;
        QTest::newRow("missing") << QByteArray("[Data]\r\n") << true << true;
    }
    void readBool()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, def);
        QFETCH(bool, expected);
        WriteFile(path(), file);
        QCOMPARE(TIniFile(path()).ReadBool(QStringLiteral("Data"), QStringLiteral("Raw"), def), expected);
    }

    void missingFileGivesDefaults()
    {
        // The folder is missing too, not just the file; building the object must still raise
        // nothing.
        const TIniFile ini(dir.filePath(QStringLiteral("nowhere/none.ini")));
        QCOMPARE(ini.ReadInteger(QStringLiteral("Data"), QStringLiteral("Baud"), 7), 7);
        QCOMPARE(ini.ReadString(QStringLiteral("Data"), QStringLiteral("Port"), QStringLiteral("x")),
                 QStringLiteral("x"));
        QCOMPARE(ini.ReadBool(QStringLiteral("Data"), QStringLiteral("Raw"), true), true);
    }

    // Only a regular file of at most 1 MiB is read: anything else says what it is, reads as an empty
    // file and is never written. A named pipe is not opened (that would wait for a writer), a device not
    // read without end.
    void fileThatCannotBeReadGivesDefaults_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("unreadable");
        QTest::newRow("a directory") << QStringLiteral("directory")
                                     << QStringLiteral("is a directory, not a file");
        // The size is that of the file built below: 16 bytes of valid lines, 1048576 semicolons
        // and a 2-byte line end, 1048594 in all.
        QTest::newRow("over 1 MiB") << QStringLiteral("large")
                                    << QStringLiteral("is larger than 1 MiB (1048594 bytes)");
#ifndef Q_OS_WIN
        QTest::newRow("a named pipe")
            << QStringLiteral("fifo") << QStringLiteral("is a named pipe, not a file");
        QTest::newRow("a link to /dev/zero")
            << QStringLiteral("device") << QStringLiteral("is a device, not a file");
#endif
    }
    void fileThatCannotBeReadGivesDefaults()
    {
        QFETCH(QString, kind);
        QFETCH(QString, unreadable);
        const QByteArray valid = "[Data]\r\nBaud=3\r\n";
        if (kind == QLatin1String("directory")) {
            QVERIFY(QDir().mkpath(path()));
        } else if (kind == QLatin1String("large")) {
            // The valid lines come first, so reading just the first 1 MiB would find Baud=3.
            // Getting the default 7 shows that nothing of an oversized file is used.
            WriteFile(path(), valid + QByteArray(TIniFile::MaxBytes, ';') + "\r\n");
        } else if (kind == QLatin1String("fifo")) {
#ifndef Q_OS_WIN
            QVERIFY(::mkfifo(QFile::encodeName(path()).constData(), 0600) == 0);
#endif
        } else {
            // The path is a link, yet the expected text speaks of a device: the kind is judged by
            // the link's target.
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path()));
        }
        TIniFile ini(path());
        QCOMPARE(ini.Unreadable(), unreadable);
        QCOMPARE(ini.ReadInteger(QStringLiteral("Data"), QStringLiteral("Baud"), 7), 7);
        try {
            ini.WriteInteger(QStringLiteral("Data"), QStringLiteral("Baud"), 1);
            // Ends the test as failed when nothing was raised; without it the message check in the
            // handler would be skipped unnoticed.
            QFAIL("the write reported success");
        } catch (const EFailure& e) {
            QCOMPARE(e.Message(), QStringLiteral("Unable to write to ") + path());
        }
        // The failed write must not clear or change the recorded reason.
        QCOMPARE(ini.Unreadable(), unreadable);
        // init() cannot remove a directory, and the next row needs a plain file at this path.
        if (kind == QLatin1String("directory"))
            QVERIFY(QDir(path()).removeRecursively());
    }

    void readableFileHasNothingUnreadable()
    {
        // A missing file is not an unreadable one: it reads as defaults, and a write may create
        // it.
        QCOMPARE(TIniFile(path()).Unreadable(), QString()); // missing
        // Exactly MaxBytes is still accepted; the limit is inclusive.
        WriteFile(path(), QByteArray(TIniFile::MaxBytes, ';'));
        QCOMPARE(TIniFile(path()).Unreadable(), QString());
    }

    void writeCreatesTheFile()
    {
        TIniFile ini(path());
        ini.WriteInteger(QStringLiteral("Window"), QStringLiteral("Top"), -5);
        ini.WriteBool(QStringLiteral("Window"), QStringLiteral("Shown"), true);
        ini.WriteString(QStringLiteral("Data"), QStringLiteral("Port"), QString());
        // The object is still alive here, so each write must have reached the disk by itself. A
        // new file gets CRLF line ends, a blank line between sections, 1 for true and a bare
        // "Port=" for an empty value.
        QCOMPARE(ReadFile(path()), QByteArray("[Window]\r\nTop=-5\r\nShown=1\r\n\r\n[Data]\r\nPort=\r\n"));
    }

    // Every line the write does not concern stays as it was, byte for byte and in its place.
    void writeChangesOnlyItsLine_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("after");

        // [Extra] holds a lower-case "mode" as a trap: a match without regard to case must still
        // stay within the asked section. The byte replacements below do regard case, so "Mode=0"
        // hits one line only.
        const QByteArray file = "; written by hand\r\n"
                                "[Data]\r\n"
                                "Socket=3001\r\n"
                                "Debug=1\r\n"
                                "Mode=0\r\n"
                                "\r\n"
                                "[Extra]\r\n"
                                "mode=7\r\n";
        // The replacement works in place, so it is done on a copy and the shared text stays as it
        // is for the later rows.
        QTest::newRow("value replaced in place") << file << "Data"
                                                 << "Mode"
                                                 << "1" << QByteArray(file).replace("Mode=0", "Mode=1");
        QTest::newRow("key matched without regard to case keeps its spelling")
            << file << "data"
            << "SOCKET"
            << "2001" << QByteArray(file).replace("Socket=3001", "Socket=2001");
        // The key goes after Mode=0 and before the blank line, so the gap between the sections
        // stays.
        QTest::newRow("new key goes after the section's last line")
            << file << "Data"
            << "IP"
            << "10.1.1.1" << QByteArray(file).replace("Mode=0\r\n", "Mode=0\r\nIP=10.1.1.1\r\n");
        QTest::newRow("new section at the end") << file << "Window"
                                                << "Top"
                                                << "12" << file + "\r\n[Window]\r\nTop=12\r\n";
        QTest::newRow("LF line ends stay LF") << QByteArray("[Data]\nMode=0\nPort=COM1\n") << "Data"
                                              << "Mode"
                                              << "1" << QByteArray("[Data]\nMode=1\nPort=COM1\n");
        QTest::newRow("blanks around the old value go") << QByteArray("[Data]\r\n Mode = 0 \r\n") << "Data"
                                                        << "Mode"
                                                        << "1" << QByteArray("[Data]\r\nMode=1\r\n");
        // The old last line has to be given a line end first, or the result would run together as
        // "Mode=0Port=COM2".
        QTest::newRow("file without a final line end")
            << QByteArray("[Data]\r\nMode=0") << "Data"
            << "Port"
            << "COM2" << QByteArray("[Data]\r\nMode=0\r\nPort=COM2\r\n");
        // U+00F4 is written as the single byte F4, the counterpart of the single-byte row in
        // readString_data.
        QTest::newRow("single-byte text written as it is")
            << QByteArray("[Data]\r\n") << "Data"
            << "IP" << QStringLiteral("h\u00f4te") << QByteArray("[Data]\r\nIP=h\xf4te\r\n");
    }
    void writeChangesOnlyItsLine()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QByteArray, after);
        WriteFile(path(), before);
        TIniFile(path()).WriteString(section, key, value);
        QCOMPARE(ReadFile(path()), after);
        // No temporary or backup file may stay beside the ini file. Qt Test runs tests in the
        // order of declaration, so a test that leaves another file in the folder, as
        // writeThatCannotBeSavedFails does with "plain", has to come after this one.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("corvaneclock.ini")});
    }

    void writeAndReadAgree()
    {
        TIniFile ini(path());
        ini.WriteInteger(QStringLiteral("Data"), QStringLiteral("Baud"), -1);
        // The write adds no quotes, so the outer blanks are gone when the value is read back.
        ini.WriteString(QStringLiteral("Data"), QStringLiteral("IP"), QStringLiteral("  padded  "));
        ini.WriteBool(QStringLiteral("Data"), QStringLiteral("Raw"), false);
        // Reads through the object that wrote, with defaults that differ from the written values,
        // so a stale or missing entry would show.
        QCOMPARE(ini.ReadInteger(QStringLiteral("Data"), QStringLiteral("Baud"), 7), -1);
        QCOMPARE(ini.ReadString(QStringLiteral("Data"), QStringLiteral("IP"), QString()),
                 QStringLiteral("padded"));
        QCOMPARE(ini.ReadBool(QStringLiteral("Data"), QStringLiteral("Raw"), true), false);
    }

    void writeThatCannotBeSavedFails_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("folder missing") << QStringLiteral("gone/corvaneclock.ini");
        QTest::newRow("folder is a file") << QStringLiteral("plain/corvaneclock.ini");
    }
    void writeThatCannotBeSavedFails()
    {
        QFETCH(QString, target);
        // Made for both rows, though only the second uses it: a plain file standing where the path
        // needs a folder. In the first row "gone" does not exist, and the write must not create
        // it.
        WriteFile(dir.filePath(QStringLiteral("plain")), "not a folder");
        const QString file = dir.filePath(target);
        TIniFile ini(file);
        try {
            ini.WriteInteger(QStringLiteral("Window"), QStringLiteral("Top"), 1);
            QFAIL("the write reported success");
        } catch (const EFailure& e) {
            QCOMPARE(e.Message(), QStringLiteral("Unable to write to ") + file);
        }
        QVERIFY(!QFile::exists(file));
    }

    void byteOrderMarkIsSkippedAndKept()
    {
        // as an editor on Windows saves it
        const QByteArray bom = "\xEF\xBB\xBF";
        WriteFile(path(), bom + "[Window]\r\nTop=3\r\n\r\n[Data]\r\nMode=1\r\n");
        TIniFile ini(path());
        // If the mark were taken as part of the first line, [Window] would not be recognised and
        // the default 0 would come back.
        QCOMPARE(ini.ReadInteger(QStringLiteral("Window"), QStringLiteral("Top"), 0), 3);
        // Adds one line and changes another in the first section, the one right behind the mark,
        // which must still be there exactly once.
        ini.WriteInteger(QStringLiteral("Window"), QStringLiteral("Left"), 5);
        ini.WriteInteger(QStringLiteral("Window"), QStringLiteral("Top"), 4);
        QCOMPARE(ReadFile(path()), bom + "[Window]\r\nTop=4\r\nLeft=5\r\n\r\n[Data]\r\nMode=1\r\n");
    }

    void writeThatWouldNotReadBackIsRefused_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("why");
        // Written as it is, this value would become three lines, and the next read would find a
        // [Window] section with Top=999.
        QTest::newRow("value with a line break") << "Data"
                                                 << "IP"
                                                 << "10.0.0.9\r\n[Window]\r\nTop=999"
                                                 << "the value of [Data] IP holds a line break";
        QTest::newRow("value with a line feed") << "Data"
                                                << "IP"
                                                << "a\nMode=1"
                                                << "the value of [Data] IP holds a line break";
        // The message shows the line feed as a backslash and an n, so the failure text itself
        // stays on one line.
        QTest::newRow("key with a line break")
            << "Data"
            << "IP\nMode"
            << "2"
            << "the key name of [Data] IP\\nMode holds a line break or \"=\"";
        // The line would be "IP=x=2", which reads back as key IP with the value "x=2".
        QTest::newRow("key with =") << "Data"
                                    << "IP=x"
                                    << "2"
                                    << "the key name of [Data] IP=x holds a line break or \"=\"";
        // Blanks around a name are dropped, so the line would start with "[" and pass for a
        // header. The two blanks in the message are the one of the format and the one of the key.
        QTest::newRow("key that reads as a section")
            << "Data"
            << " [Window]"
            << "1"
            << "the key name of [Data]  [Window] would read as a section";
        QTest::newRow("section with ]") << "Da]ta"
                                        << "IP"
                                        << "1"
                                        << "the section name of [Da]ta] IP holds a line break or \"]\"";
        // A carriage return alone counts as a line break too.
        QTest::newRow("section with a line break")
            << "Data\r"
            << "IP"
            << "1"
            << "the section name of [Data\\r] IP holds a line break or \"]\"";
    }
    void writeThatWouldNotReadBackIsRefused()
    {
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, why);
        const QByteArray before = "[Data]\r\nIP=1.2.3.4\r\n";
        WriteFile(path(), before);
        try {
            TIniFile(path()).WriteString(section, key, value);
            QFAIL("the write was taken");
        } catch (const EFailure& e) {
            // Both texts go in with one arg() call, so a percent sign in the path is not taken for
            // a marker.
            QCOMPARE(e.Message(), QStringLiteral("Unable to write to %1: %2").arg(path(), why));
        }
        // The refusal must come before the file is touched: the old IP line is still there.
        QCOMPARE(ReadFile(path()), before);
    }

    void namesMatchWithoutTheirBlanks()
    {
        WriteFile(path(), "[ Data ]\r\n IP =1.2.3.4\r\n");
        TIniFile ini(path());
        QCOMPARE(ini.ReadString(QStringLiteral("Data"), QStringLiteral("IP"), QString()),
                 QStringLiteral("1.2.3.4"));
        // The blanks in the arguments do not matter for the match. The header keeps its own
        // spelling "[ Data ]", as it is not the written line, while the key line is rebuilt
        // without blanks.
        ini.WriteString(QStringLiteral(" Data"), QStringLiteral("IP "), QStringLiteral("5.6.7.8"));
        QCOMPARE(ReadFile(path()), QByteArray("[ Data ]\r\nIP=5.6.7.8\r\n"));
        QCOMPARE(ini.ReadString(QStringLiteral(" data "), QStringLiteral(" ip"), QString()),
                 QStringLiteral("5.6.7.8"));
        // a new key is written as it is matched, so that the same write twice gives the same file
        ini.WriteString(QStringLiteral("Data"), QStringLiteral(" Socket "), QStringLiteral("2001"));
        // Had the first write kept the blanks in a way the match misses, this one would add a
        // second Socket line.
        ini.WriteString(QStringLiteral("Data"), QStringLiteral(" Socket "), QStringLiteral("2001"));
        QCOMPARE(ReadFile(path()), QByteArray("[ Data ]\r\nIP=5.6.7.8\r\nSocket=2001\r\n"));
        // A new section's name is trimmed as well before it is written.
        ini.WriteString(QStringLiteral(" Extra "), QStringLiteral("Key"), QStringLiteral("1"));
        QCOMPARE(ReadFile(path()),
                 QByteArray("[ Data ]\r\nIP=5.6.7.8\r\nSocket=2001\r\n\r\n[Extra]\r\nKey=1\r\n"));
    }
};

// Runs with a QCoreApplication, so no display is needed. The class with Q_OBJECT is declared in
// this .cpp, which is why the moc output is included below it.
QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
