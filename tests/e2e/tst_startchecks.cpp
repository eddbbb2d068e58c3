// What the real programs check before a clock line starts: their help and version options, the data
// directory named, the data directory's lock and the settings file. Each refusal is one line and an exit
// code, and nothing is started.
#include "E2eSupport.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Root passes every permission check, so a test run as root runs the program as "nobody" (through
// setpriv) to meet a folder or file closed to it, as a service's own account does; any other user
// meets its own files closed to itself.
struct OtherUser
{
    QStringList through; // the command to run the program through; empty: the test's own user
    uid_t uid = 0;
    gid_t gid = 0;
    QString missing; // why no such run is possible here
};

OtherUser FindOtherUser()
{
    OtherUser user;
    user.uid = ::geteuid();
    user.gid = ::getegid();
    if (user.uid != 0)
        return user;
    const passwd* nobody = ::getpwnam("nobody");
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (!nobody || setpriv.isEmpty()) {
        user.missing = QStringLiteral("run as root, without the user nobody or setpriv to run the program "
                                      "as another user");
        return user;
    }
    user.uid = nobody->pw_uid;
    user.gid = nobody->pw_gid;
    user.through = {setpriv, QStringLiteral("--reuid=%1").arg(user.uid),
                    QStringLiteral("--regid=%1").arg(user.gid), QStringLiteral("--clear-groups")};
    // the build must be open to that user
    QProcess probe;
    probe.start(user.through.first(), user.through.mid(1) + QStringList{QStringLiteral(CORVANE_DAEMON_PATH),
                                                                        QStringLiteral("--version")});
    if (!probe.waitForFinished(20000) || probe.exitCode() != 0)
        user.missing =
            QStringLiteral("the built program cannot be run as nobody (its folder is closed to it)");
    return user;
}

// The lines the program said as its own, its name in front.
QStringList OwnLines(Program& program)
{
    QStringList lines;
    for (const QString& line : program.stderrLines())
        if (line.startsWith(program.name() + QLatin1Char(':')))
            lines << line;
    return lines;
}

bool SetMode(const QString& path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// The kinds of settings file that hold nothing to read, as the table tests make them.
enum class FileKind
{
    Bytes,      // the content as given
    Directory,  // a folder of the settings file's name
    NamedPipe,  // a FIFO, which no one writes
    DeviceLink, // a link to /dev/zero
    Large,      // a valid file, padded past 1 MiB
    Unreadable, // closed to the program
};

// Writes the settings file of the kind asked for into the program's data directory; false when it
// cannot be made here (skip).
bool MakeSettings(Program& program, FileKind kind, const QByteArray& content, const OtherUser& user)
{
    const QString dir = program.dataDir();
    const QString path = dir + QStringLiteral("corvaneclock.ini");
    QDir().mkpath(dir);
    auto write = [&](const QByteArray& data) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
    };
    switch (kind) {
    case FileKind::Bytes:
        return write(content);
    case FileKind::Directory:
        return QDir().mkpath(path);
    case FileKind::NamedPipe:
        return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0;
    case FileKind::DeviceLink:
        return QFile::link(QStringLiteral("/dev/zero"), path);
    case FileKind::Large: {
        QByteArray data = content;
        data += QByteArray(1024 * 1024, ';') + "\r\n";
        return write(data);
    }
    case FileKind::Unreadable:
        if (!user.missing.isEmpty() || !write(content))
            return false;
        if (!user.through.isEmpty()) {
            // the folder is the program's own (its lock and logs go there), the file root's alone
            return ::chown(QFile::encodeName(dir).constData(), user.uid, user.gid) == 0 &&
                   SetMode(path, 0600);
        }
        return SetMode(path, 0);
    }
    return false;
}

QStringList HeadlessArgs(const Program& program)
{
    return program.service() ? QStringList() : QStringList{QStringLiteral("--headless")};
}

} // namespace

class TestStartChecks : public QObject
{
    Q_OBJECT

private slots:
    // --help, --help-all (which --help lists) and --version print and end with 0, with no display and
    // without making a data directory or starting a clock line, in every program.
    void helpAndVersionStartNothing_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("said");
        const QList<QPair<QString, QString>> programs{
            {QStringLiteral("corvaneclockd"), QStringLiteral(CORVANE_DAEMON_PATH)},
            {QStringLiteral("corvaneclock"), QStringLiteral(CORVANE_PROGRAM_PATH)},
            {QStringLiteral("corvaneclock-sim"), QStringLiteral(CORVANE_SIM_PATH)},
        };
        for (const auto& [name, path] : programs) {
            for (const QString& option :
                 {QStringLiteral("--help"), QStringLiteral("--help-all"), QStringLiteral("--version")}) {
                const QString said = option == QLatin1String("--version") ? name + QStringLiteral(" 1.")
                                                                          : QStringLiteral("--data-dir");
                QTest::addRow("%s %s", qPrintable(name), qPrintable(option)) << path << option << said;
            }
        }
    }
    void helpAndVersionStartNothing()
    {
        QFETCH(QString, path);
        QFETCH(QString, option);
        QFETCH(QString, said);
        if (path.endsWith(QLatin1String("-sim")) && said == QLatin1String("--data-dir"))
            said = QStringLiteral("--port");
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
        QDir().mkpath(home.path() + QStringLiteral("/config"));
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(home.path());
        p.start(path, {option});
        const bool ended = p.waitForFinished(20000);
        if (!ended)
            StopProcess(p);
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        QVERIFY2(ended, qPrintable(QStringLiteral("still running; stderr: ") + err));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(p.exitCode() == 0, qPrintable(err));
        const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
        QVERIFY2(out.contains(said), qPrintable(out));
        // nothing of a clock line (what a sanitizer adds at the exit aside)
        QVERIFY2(!err.contains(QLatin1String("PC clock")) && !err.contains(QLatin1String("Link: ")),
                 qPrintable(err));
        // no data directory was made: nothing was started
        QCOMPARE(
            QDir(home.path() + QStringLiteral("/config")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
            QStringList());
    }

    // An empty --data-dir is refused as such, not as the current directory it would resolve to.
    void emptyDataDirIsRefusedAsSuch_data()
    {
        QTest::addColumn<bool>("service");
        QTest::newRow("corvaneclockd") << true;
        QTest::newRow("corvaneclock") << false;
    }
    void emptyDataDirIsRefusedAsSuch()
    {
        QFETCH(bool, service);
        Program program;
        program.useService(service);
        program.process().setWorkingDirectory(program.home());
        program.start({QStringLiteral("--data-dir"), QString()}, true, true);
        QVERIFY(program.process().waitForFinished(20000));
        QCOMPARE(program.process().exitCode(), 2);
        const QStringList lines = OwnLines(program);
        QCOMPARE(lines, (QStringList{program.name() +
                                     QStringLiteral(": the data directory given with --data-dir is empty")}));
        QVERIFY(!QFileInfo::exists(program.perUserDir()));
    }

    // A data directory in which the lock file cannot be made (closed to the program's user) leaves the
    // folder unguarded: a second program there could not be kept off the clock line, so none starts.
    void unwritableDataDirRefusesTheStart_data()
    {
        QTest::addColumn<bool>("service");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("leftLock"); // the lock of a program that has ended is in the folder
        QTest::addColumn<QString>("why");
        const QString cannotMake = QStringLiteral("the lock file corvaneclock.lock cannot be made there");
        QTest::newRow("corvaneclockd") << true << QStringList() << false << cannotMake;
        QTest::newRow("corvaneclock --headless")
            << false << QStringList{QStringLiteral("--headless")} << false << cannotMake;
        QTest::newRow("corvaneclock with its window") << false << QStringList() << false << cannotMake;
        QTest::newRow("corvaneclockd, the lock of a program that has ended")
            << true << QStringList() << true
            << QStringLiteral(
                   "the lock file corvaneclock.lock of process %1, which has ended, cannot be removed");
    }
    void unwritableDataDirRefusesTheStart()
    {
        QFETCH(bool, service);
        QFETCH(QStringList, args);
        QFETCH(bool, leftLock);
        QFETCH(QString, why);
        const OtherUser user = FindOtherUser();
        if (!user.missing.isEmpty())
            QSKIP(qPrintable(user.missing));
        // a folder the program's user may read but not write, as a root-owned /var/lib/corvaneclock is to a
        // service's account; its parent open to that user
        QTemporaryDir root;
        QVERIFY(SetMode(root.path(), 0755));
        const QString dir = root.path() + QStringLiteral("/line/");
        Program program;
        program.useService(service);
        program.setDataDir(dir);
        // a link that would be tried again and again: the program would run on
        program.writeSettings("Mode=1\r\nIP=127.0.0.1\r\nSocket=1\r\nRaw=1\r\n");
        const QString lockFile = dir + QStringLiteral("corvaneclock.lock");
        if (leftLock) {
            // a lock as the program writes it, of a process that has ended
            QProcess ended;
            ended.start(QStringLiteral("sleep"), {QStringLiteral("0")});
            QVERIFY(ended.waitForStarted(10000));
            const qint64 pid = ended.processId();
            QVERIFY(ended.waitForFinished(10000));
            QByteArray written;
            {
                QLockFile lock(lockFile);
                QVERIFY(lock.tryLock(0));
                QFile f(lockFile);
                QVERIFY(f.open(QIODevice::ReadOnly));
                written = f.readAll();
            }
            QFile f(lockFile);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray::number(pid) + written.mid(written.indexOf('\n')));
            f.close();
            why = why.arg(pid);
        }
        QVERIFY(SetMode(dir, user.through.isEmpty() ? 0555 : 0755));
        program.runThrough(user.through);
        program.start(args, service || !args.isEmpty(), true);
        const bool ended = program.process().waitForFinished(20000);
        SetMode(dir, 0755);
        QVERIFY2(ended, qPrintable(QStringLiteral("runs unguarded; stderr: ") + program.stderrText()));
        QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process().exitCode(), 73);
        const QStringList lines = OwnLines(program);
        QVERIFY2(lines.size() == 1, qPrintable(program.stderrText()));
        QVERIFY2(lines.first().startsWith(program.name() +
                                          QStringLiteral(": cannot lock the data directory ") + dir +
                                          QStringLiteral(": ") + why),
                 qPrintable(lines.first()));
        QVERIFY2(!program.stderrText().contains(QLatin1String("Link: ")), qPrintable(program.stderrText()));
        QCOMPARE(QFileInfo::exists(lockFile), leftLock);
    }

    // A settings file that cannot start a link ends the clock line with 78 and one line that says what is
    // wrong with it, on standard error and in Exception.log (the folder's reader sees it there, beside
    // the exit record). The file is never read without a bound: a named pipe holds nothing up, a device
    // gives nothing without end.
    void settingsThatCannotStartALinkAreNamedAndLogged_data()
    {
        QTest::addColumn<bool>("service");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("named");
        const QByteArray serial = "[Data]\r\nMode=0\r\nPort=COM3\r\n";
        auto row = [](const char* name, bool service, FileKind kind, const QByteArray& content,
                      const QString& named) {
            QTest::newRow(name) << service << int(kind) << content << named;
        };
        row("unreadable", true, FileKind::Unreadable, serial,
            QStringLiteral("the settings file cannot be read: Permission denied"));
        row("a directory", true, FileKind::Directory, {},
            QStringLiteral("the settings file is a directory, not a file"));
        row("a named pipe", true, FileKind::NamedPipe, {},
            QStringLiteral("the settings file is a named pipe, not a file"));
        row("corvaneclock --headless, a named pipe", false, FileKind::NamedPipe, {},
            QStringLiteral("the settings file is a named pipe, not a file"));
        row("a link to /dev/zero", true, FileKind::DeviceLink, {},
            QStringLiteral("the settings file is a device, not a file"));
        row("over 1 MiB", true, FileKind::Large, serial,
            QStringLiteral("the settings file is larger than 1 MiB"));
        row("UTF-16, as Notepad saves Unicode", true, FileKind::Bytes,
            QByteArray("\xFF\xFE", 2) + QByteArray("[\0D\0a\0t\0a\0]\0\r\0\n\0M\0o\0d\0e\0=\0\x31\0", 28),
            QStringLiteral("the settings file is UTF-16 text"));
        row("empty", true, FileKind::Bytes, {}, QStringLiteral("the settings file is empty"));
        // with its port: nothing is started, not even the wait for the port
        row("link kind that is no number, beside a port", true, FileKind::Bytes,
            "[Data]\r\nMode=abc\r\nPort=COM3\r\n",
            QStringLiteral("[Data] Mode=abc is not a number (0 = serial port, 1 = network)"));
        row("link kind that is no number", true, FileKind::Bytes, "[Data]\r\nMode=abc\r\n",
            QStringLiteral("[Data] Mode=abc is not a number (0 = serial port, 1 = network)"));
        row("a device path as the port", true, FileKind::Bytes, "[Data]\r\nMode=0\r\nPort=/dev/ttyS0\r\n",
            QStringLiteral("the serial port [Data] Port=/dev/ttyS0 is not a port name: ports are "
                           "named COM1 to COM50, COMn being the device that the link ports/COMn in "));
        row("no device-server address", true, FileKind::Bytes, "[Data]\r\nMode=1\r\nSocket=3001\r\n",
            QStringLiteral("no device-server address: [Data] IP is missing or empty"));
        // present but unusable: before, it ran at 9600, or retried for ever
        row("a baud rate the list lacks", true, FileKind::Bytes,
            "[Data]\r\nMode=0\r\nPort=COM3\r\nBaud=19200\r\n",
            QStringLiteral("[Data] Baud=19200 is neither a position in the baud-rate list (0 to 7) nor one "
                           "of its rates (75, 150, 300, 600, 1200, 2400, 4800, 9600)"));
        row("a TCP service name the system does not know", true, FileKind::Bytes,
            "[Data]\r\nMode=1\r\nIP=127.0.0.1\r\nSocket=telnt\r\n",
            QStringLiteral("[Data] Socket=telnt is neither a TCP port number (1 to 65535) nor a TCP service "
                           "name this system knows"));
    }
    void settingsThatCannotStartALinkAreNamedAndLogged()
    {
        QFETCH(bool, service);
        QFETCH(int, kind);
        QFETCH(QByteArray, content);
        QFETCH(QString, named);
        const OtherUser user = FindOtherUser();
        QTemporaryDir root;
        QVERIFY(SetMode(root.path(), 0755));
        Program program;
        program.useService(service);
        program.setDataDir(root.path() + QStringLiteral("/line/"));
        if (!MakeSettings(program, FileKind(kind), content, user))
            QSKIP(qPrintable(QStringLiteral("no settings file closed to the program: ") + user.missing));
        if (FileKind(kind) == FileKind::Unreadable)
            program.runThrough(user.through);
        program.start(HeadlessArgs(program), true, true);
        const bool ended = program.process().waitForFinished(20000);
        const qint64 residentKb = program.residentKb();
        if (!ended)
            program.stop();
        QVERIFY2(
            ended,
            qPrintable(QStringLiteral("still running after 20 s (%1 kB resident); stderr: ").arg(residentKb) +
                       program.stderrText()));
        QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process().exitCode(), 78);

        const QStringList lines = OwnLines(program);
        QVERIFY2(lines.size() == 1, qPrintable(program.stderrText()));
        const QString line = lines.first();
        QVERIFY2(line.startsWith(program.name() +
                                 QStringLiteral(": no link can start with the settings in ") +
                                 program.dataDir() + QStringLiteral("corvaneclock.ini: ") + named),
                 qPrintable(line));
        QVERIFY2(!program.stderrText().contains(QLatin1String("Link: ")), qPrintable(program.stderrText()));

        // the same line in Exception.log, after its two stamps, and the exit record
        const QString logged = QString::fromLatin1(program.exceptionLog());
        const QRegularExpression stamped(
            QStringLiteral("^(\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d ){2}(.*)\r\n$"));
        const QRegularExpressionMatch match = stamped.match(logged);
        QVERIFY2(match.hasMatch(), qPrintable(logged));
        QCOMPARE(match.captured(2), line);
        QVERIFY2(program.exitLog().endsWith(" Program Exit (78)\r\n"), program.exitLog().constData());
    }

    // corvaneclockd --check: one line of what the settings would do, or the line a start would end with,
    // and 0 or 78; nothing is made, opened or written, the data directory not even made.
    void checkSaysWhatTheSettingsWouldDo_data()
    {
        QTest::addColumn<QByteArray>("ini"); // empty: no settings file
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("said");
        QTest::newRow("raw TCP")
            << QByteArray("Mode=1\r\nIP=127.0.0.1\r\nSocket=3001\r\nRaw=1\r\n") << 0
            << "would feed the clocks through the device server 127.0.0.1, TCP port 3001, raw TCP";
        QTest::newRow("Telnet by service name")
            << QByteArray("Mode=1\r\nIP=ds1.studio\r\nSocket=telnet\r\n") << 0
            << "through the device server ds1.studio, TCP port telnet, Telnet";
        QTest::newRow("a serial port not present yet, its rate written out")
            << QByteArray("Mode=0\r\nPort=com42\r\nBaud=4800\r\n") << 0
            << "through the serial port COM42 at 4800 baud, once it is present";
        QTest::newRow("an unknown TCP service")
            << QByteArray("Mode=1\r\nIP=127.0.0.1\r\nSocket=telnt\r\n") << 78
            << "corvaneclock.ini: [Data] Socket=telnt is neither a TCP port number";
        QTest::newRow("no settings file")
            << QByteArray() << 78 << "corvaneclock.ini: the settings file does not exist";
    }
    void checkSaysWhatTheSettingsWouldDo()
    {
        QFETCH(QByteArray, ini);
        QFETCH(int, code);
        QFETCH(QString, said);
        QTemporaryDir root;
        Program program;
        program.useService();
        program.setDataDir(root.path() + QStringLiteral("/line/"));
        if (!ini.isEmpty())
            program.writeSettings(ini);
        const QStringList before = QDir(root.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
        const QStringList inside =
            QDir(program.dataDir()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
        program.start({QStringLiteral("--check")}, true, true);
        QVERIFY(program.process().waitForFinished(20000));
        QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
        const QString out = QString::fromUtf8(program.process().readAllStandardOutput());
        const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts) + OwnLines(program);
        QVERIFY2(lines.size() == 1, qPrintable(out + program.stderrText()));
        QVERIFY2(lines.first().startsWith(program.name() + QStringLiteral(": ")), qPrintable(lines.first()));
        QVERIFY2(lines.first().contains(said), qPrintable(lines.first()));
        QCOMPARE(program.process().exitCode(), code);
        // what would work on standard output, a refusal on standard error as a start says it
        QCOMPARE(out.isEmpty(), code != 0);
        QVERIFY2(!program.stderrText().contains(QLatin1String("Link: ")), qPrintable(program.stderrText()));
        QCOMPARE(QDir(root.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), before);
        QCOMPARE(QDir(program.dataDir()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
                 inside);
    }

    // The annotated example that the packages ship is a file the service takes as it stands.
    void shippedExampleIsOneTheServiceTakes()
    {
        QTemporaryDir root;
        Program program;
        program.useService();
        program.setDataDir(root.path() + QStringLiteral("/line/"));
        QVERIFY(QDir().mkpath(program.dataDir()));
        QVERIFY(QFile::copy(QStringLiteral(CORVANE_EXAMPLE_INI),
                            program.dataDir() + QStringLiteral("corvaneclock.ini")));
        program.start({QStringLiteral("--check")}, true, true);
        QVERIFY(program.process().waitForFinished(20000));
        const QString out = QString::fromUtf8(program.process().readAllStandardOutput());
        QVERIFY2(program.process().exitCode() == 0, qPrintable(program.stderrText()));
        QVERIFY2(out.contains(QLatin1String("through the device server 192.0.2.10, TCP port 3001, raw TCP")),
                 qPrintable(out));
    }

    // Beside the line that runs on the folder: the check takes nothing from it.
    void checkBesideARunningLine()
    {
        SimProcess sim;
        Program line;
        line.useService();
        StartRawServer(sim, line);
        line.start({}, true, true);
        QVERIFY2(!sim.waitFor(QStringLiteral("second"), WholeCurrentSecond, 20000).isEmpty(),
                 qPrintable(line.stderrText()));
        Program check;
        check.useService();
        check.setDataDir(line.dataDir());
        check.start({QStringLiteral("--check")}, true, true);
        QVERIFY(check.process().waitForFinished(20000));
        QCOMPARE(check.process().exitCode(), 0);
        QVERIFY(check.process().readAllStandardOutput().contains("would feed the clocks"));
        QVERIFY2(OwnLines(check).isEmpty(), qPrintable(check.stderrText()));
        const qsizetype seconds = sim.of(QStringLiteral("second")).size();
        QTRY_VERIFY_WITH_TIMEOUT(sim.of(QStringLiteral("second")).size() > seconds + 1, 10000);
        QVERIFY(WholeCurrentSecond(sim.of(QStringLiteral("second")).constLast()));
        QCOMPARE(sim.of(QStringLiteral("connect")).size(), 1);
        QVERIFY2(line.endWith(SIGTERM), qPrintable(line.stderrText()));
        // one exit record: the line's
        QCOMPARE(line.exitLog().count('\n'), 1);
    }

    // The window program reads the same file: past one that cannot be read, its window comes up (its
    // monitoring server, started after the settings are read, says so) with every setting at its
    // default, and its memory is that of any start (the bound leaves room for a sanitizer build; read
    // without end, /dev/zero took gigabytes).
    void windowComesUpBesideASettingsFileItCannotRead_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("a named pipe") << int(FileKind::NamedPipe);
        QTest::newRow("a link to /dev/zero") << int(FileKind::DeviceLink);
        QTest::newRow("over 1 MiB") << int(FileKind::Large);
    }
    void windowComesUpBesideASettingsFileItCannotRead()
    {
        QFETCH(int, kind);
        Program program;
        QVERIFY(MakeSettings(program, FileKind(kind), "[Data]\r\nMode=0\r\n", OtherUser()));
        program.start({QStringLiteral("--status-listen"), QStringLiteral("127.0.0.1:0")}, false, true);
        QTRY_VERIFY2_WITH_TIMEOUT(
            program.stderrText().contains(QLatin1String("Monitoring: serving ")),
            qPrintable(QStringLiteral("%1 kB resident; stderr: ").arg(program.residentKb()) +
                       program.stderrText()),
            20000);
        const qint64 residentKb = program.residentKb();
        qInfo("%lld kB resident", residentKb);
        QVERIFY2(residentKb < 500 * 1024, qPrintable(QString::number(residentKb)));
        QVERIFY2(program.endWith(SIGTERM), qPrintable(program.stderrText()));
    }
};

QTEST_GUILESS_MAIN(TestStartChecks)
#include "tst_startchecks.moc"
