#include "SystemDirs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The version block as the build embeds it; put together here at run time so that this test's own
// program file holds none.
QByteArray VersionBlock(const QByteArray& lines)
{
    return QByteArray("VS_VERSION_") + "INFO{\n" + lines + "}" + QByteArray("VS_VERSION_") + "INFO\n";
}

QByteArray Entry(const QByteArray& table, const QByteArray& key, const QByteArray& value)
{
    return "\\StringFileInfo\\" + table + "\\" + key + "=" + value + "\n";
}

// Restores an environment variable and the current directory when a test ends.
struct EnvGuard
{
    QByteArray name;
    QByteArray old;
    bool wasSet;
    explicit EnvGuard(const char* n) : name(n), old(qgetenv(n)), wasSet(qEnvironmentVariableIsSet(n)) {}
    ~EnvGuard()
    {
        if (wasSet)
            qputenv(name.constData(), old);
        else
            qunsetenv(name.constData());
    }
};

const QString Sep = QDir::separator();

} // namespace

class TestSystemDirs : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    QString savedCwd;
    EnvGuard xdg{"XDG_CONFIG_HOME"};
    EnvGuard home{"HOME"};

    QString native(const QString& p) const { return QDir::toNativeSeparators(p); }

private slots:
    void init()
    {
        savedCwd = QDir::currentPath();
        QVERIFY(tmp.isValid());
    }
    void cleanup() { QDir::setCurrent(savedCwd); }

    void dataDirectory_data()
    {
        QTest::addColumn<QString>("configHome"); // under the temporary folder; empty: unset
        QTest::addColumn<bool>("appFolderExists");
        QTest::addColumn<QString>("expected"); // "<cwd>" for the current directory

        QTest::newRow("application folder exists") << "cfg1" << true << "cfg1/CorvaneClock/";
        QTest::newRow("application folder created") << "cfg2" << false << "cfg2/CorvaneClock/";
        QTest::newRow("config folder already ends in a separator")
            << "cfg3/" << false << "cfg3/CorvaneClock/";
        QTest::newRow("config folder missing: current directory") << "nothere/cfg" << false << "<cwd>";
        QTest::newRow("unset: .config under the home folder") << "" << false << "home/.config/CorvaneClock/";
    }
    void dataDirectory()
    {
        QFETCH(QString, configHome);
        QFETCH(bool, appFolderExists);
        QFETCH(QString, expected);

        QTemporaryDir root;
        const QString base = root.path() + QLatin1Char('/');
        QDir().mkpath(base + QStringLiteral("home/.config"));
        qputenv("HOME", (base + QStringLiteral("home")).toLocal8Bit());
        if (configHome.isEmpty()) {
            qunsetenv("XDG_CONFIG_HOME");
        } else {
            if (!configHome.startsWith(QLatin1String("nothere")))
                QDir().mkpath(base + configHome);
            qputenv("XDG_CONFIG_HOME", (base + configHome).toLocal8Bit());
        }
        const QString appDir = configHome.isEmpty() ? base + QStringLiteral("home/.config/CorvaneClock")
                                                    : base + configHome + QStringLiteral("/CorvaneClock");
        if (appFolderExists) {
            QVERIFY(QDir().mkpath(appDir));
            QFile keep(appDir + QStringLiteral("/corvaneclock.ini"));
            QVERIFY(keep.open(QIODevice::WriteOnly));
            keep.write("[Data]\r\n");
        }
        QTemporaryDir cwd;
        QVERIFY(QDir::setCurrent(cwd.path()));

        TSystemDirectories dirs(nullptr);
        dirs.ResolveDirectories(QStringLiteral("CorvaneClock"), nullptr);

        const QString want =
            expected == QLatin1String("<cwd>") ? native(QDir::currentPath()) + Sep : native(base + expected);
        QCOMPARE(dirs.WorkingDirectory(), want);
        QVERIFY(QFileInfo(dirs.WorkingDirectory()).isDir());
        QCOMPARE(dirs.FileName(), QStringLiteral("corvaneclock.ini"));
        QCOMPARE(dirs.IniFileName(), want + QStringLiteral("corvaneclock.ini"));
        if (appFolderExists) // used as it is: what it held is still there
            QVERIFY(QFile::exists(dirs.IniFileName()));
        // the parent of the application folder is never made up
        QCOMPARE(QFileInfo::exists(base + QStringLiteral("nothere")), false);
    }

    void currentDirectoryGetsOneSeparator()
    {
        qputenv("XDG_CONFIG_HOME", tmp.filePath(QStringLiteral("absent/cfg")).toLocal8Bit());
        QVERIFY(QDir::setCurrent(QDir::rootPath()));
        TSystemDirectories dirs(nullptr);
        dirs.ResolveDirectories(QStringLiteral("CorvaneClock"), nullptr);
        QCOMPARE(dirs.WorkingDirectory(), native(QDir::rootPath()));
        QVERIFY(dirs.WorkingDirectory().endsWith(Sep));
        QVERIFY(!dirs.WorkingDirectory().endsWith(Sep + Sep));
    }

    void documentsFolder()
    {
        QTemporaryDir root;
        qputenv("HOME", root.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", root.path().toLocal8Bit());
        QDir().mkpath(root.filePath(QStringLiteral("Papers")));
        QFile userDirs(root.filePath(QStringLiteral("user-dirs.dirs")));
        QVERIFY(userDirs.open(QIODevice::WriteOnly));
        userDirs.write("XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
        userDirs.close();

        TSystemDirectories dirs(nullptr);
        dirs.ResolveDirectories(QStringLiteral("CorvaneClock"), nullptr);
        QCOMPARE(dirs.PersonalDirectory(), native(root.filePath(QStringLiteral("Papers"))) + Sep);
    }

    void settingsFileName_data()
    {
        QTest::addColumn<QString>("appName");
        QTest::addColumn<QString>("expected");
        QTest::newRow("program name") << "CorvaneClock"
                                      << "corvaneclock.ini";
        QTest::newRow("extension replaced") << "Corvane.Clock"
                                            << "corvane.ini";
        QTest::newRow("path part dropped") << "C:\\Apps\\Studio:Clock.EXE"
                                           << "clock.ini";
        QTest::newRow("only A to Z lowered")
            << QStringLiteral("\u00c9TAT") << QStringLiteral("\u00c9tat.ini");
    }
    void settingsFileName()
    {
        QFETCH(QString, appName);
        QFETCH(QString, expected);
        qputenv("XDG_CONFIG_HOME", tmp.path().toLocal8Bit());
        TSystemDirectories dirs(nullptr);
        dirs.ResolveDirectories(appName, nullptr);
        QCOMPARE(dirs.FileName(), expected);
        QCOMPARE(dirs.IniFileName(), dirs.WorkingDirectory() + expected);
    }

    void versionText_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("fileVersion");
        QTest::addColumn<QStringList>("keyLines");

        const QByteArray noise = QByteArray(300, '\0') + "ELF-ish bytes\n";
        const QByteArray full = Entry("040904E4", "CompanyName", "Corvane Broadcast") +
                                Entry("040904E4", "FileVersion", "  2.0.1 \t") +
                                Entry("040904E4", "LegalCopyright", " (C) 2012 Corvane ") +
                                Entry("040904E4", "ProductName", "Corvane Clock");
        QTest::newRow("version and copyright")
            << noise + VersionBlock(full) + noise << "2.0.1 (C) 2012 Corvane"
            << "2.0.1"
            << QStringList{"CompanyName=Corvane Broadcast", "FileVersion=2.0.1",
                           "LegalCopyright=(C) 2012 Corvane", "ProductName=Corvane Clock"};
        QTest::newRow("no copyright: version and one blank")
            << noise + VersionBlock(Entry("040904E4", "FileVersion", "3.1")) << "3.1 "
            << "3.1" << QStringList{"FileVersion=3.1"};
        QTest::newRow("only another string table: a single blank")
            << noise + VersionBlock(Entry("040704B0", "FileVersion", "3.1") +
                                    Entry("040704B0", "LegalCopyright", "x"))
            << " "
            << "" << QStringList{};
        QTest::newRow("no version information") << noise << "No Program Version Info"
                                                << "" << QStringList{};
        QTest::newRow("block never closed")
            << noise + QByteArray("VS_VERSION_") + "INFO{\n" + Entry("040904E4", "FileVersion", "3.1")
            << "No Program Version Info"
            << "" << QStringList{};
    }
    void versionText()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, expected);
        QFETCH(QString, fileVersion);
        QFETCH(QStringList, keyLines);
        const QString program = tmp.filePath(QStringLiteral("program.bin"));
        QFile f(program);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
        f.close();

        TSystemDirectories dirs(nullptr);
        QCOMPARE(dirs.GetProgramVersion(program), expected);
        QCOMPARE(dirs.ProgramVersion(), expected);
        QCOMPARE(dirs.FileVersion(), fileVersion);
        const QStringList header = dirs.ProgramHeader();
        QVERIFY(!header.isEmpty());
        QVERIFY(header.first().startsWith(QLatin1String("Size=")));
        const bool hasInfo = expected != QLatin1String("No Program Version Info");
        QCOMPARE(header.first() == QLatin1String("Size=0"), !hasInfo);
        QCOMPARE(header.mid(1), keyLines);
    }

    void versionReaderWithoutAListOrAFile()
    {
        QVERIFY(!ReadVersionInfo(nullptr, tmp.filePath(QStringLiteral("program.bin"))));
        QStringList list;
        QVERIFY(!ReadVersionInfo(&list, tmp.filePath(QStringLiteral("no/such/file"))));
        QCOMPARE(list, QStringList{QStringLiteral("Size=0")});
    }

    // The block is found when its size is taken and gone when it is read: a FIFO whose writer sends the
    // block the first time and nothing the second.
    void versionBlockThatCannotBeReadIsNoVersion()
    {
        const QString fifo = tmp.filePath(QStringLiteral("program.fifo"));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        const QByteArray block = VersionBlock(Entry("040904E4", "FileVersion", "3.1"));
        // the second writer waits until the first reader has let go, else its open would meet that one
        const int watch = ::inotify_init1(IN_CLOEXEC);
        QVERIFY(watch >= 0 &&
                ::inotify_add_watch(watch, QFile::encodeName(fifo).constData(), IN_CLOSE_NOWRITE) >= 0);
        std::thread writer([&] {
            for (const QByteArray& content : {block, QByteArray()}) {
                const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY);
                if (fd < 0)
                    return;
                [[maybe_unused]] const ssize_t n = ::write(fd, content.constData(), size_t(content.size()));
                ::close(fd);
                char events[256];
                [[maybe_unused]] const ssize_t e = ::read(watch, events, sizeof events);
            }
        });
        TSystemDirectories dirs(nullptr);
        const QString text = dirs.GetProgramVersion(fifo);
        writer.join();
        ::close(watch);
        QCOMPARE(text, QStringLiteral("No Program Version Info"));
        QCOMPARE(dirs.FileVersion(), QString());
    }
};

QTEST_GUILESS_MAIN(TestSystemDirs)
#include "tst_systemdirs.moc"
