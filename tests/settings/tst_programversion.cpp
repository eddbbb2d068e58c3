// The version the build stamps into the real program (a version resource on Windows, an embedded block
// elsewhere), read back from the program file and printed by --version.
#include "SystemDirs.h"

#include <QFile>
#include <QProcess>
#include <QTest>

class TestProgramVersion : public QObject
{
    Q_OBJECT

private slots:
    void theProgramCarriesItsVersion()
    {
#ifdef Q_OS_WIN
        const QString fileName = QStringLiteral("corvaneclock.exe");
#else
        const QString fileName = QStringLiteral("corvaneclock");
#endif
        const QString program = qEnvironmentVariable("CORVANE_BIN_DIR") + QLatin1Char('/') + fileName;
        QVERIFY2(QFile::exists(program), qPrintable(program));
        const QString expected = QStringLiteral(EXPECTED_FILE_VERSION " " EXPECTED_COPYRIGHT);

        TSystemDirectories dirs(nullptr);
        QCOMPARE(dirs.GetProgramVersion(program), expected);
        QCOMPARE(dirs.FileVersion(), QStringLiteral(EXPECTED_FILE_VERSION));
        QVERIFY(dirs.ProgramHeader().contains(QStringLiteral("CompanyName=" EXPECTED_COMPANY)));
        QVERIFY(dirs.ProgramHeader().contains(QStringLiteral("OriginalFilename=") + fileName));

        // to the standard output the program was given
        QProcess p;
        p.start(program, {QStringLiteral("--version")});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed(),
                 QStringLiteral("corvaneclock ") + expected);
    }

    // What --data-dir replaces, as each program's help says: the Windows service keeps its files in the
    // machine's folder, every other start in the user's.
    void helpNamesTheFolderTheDataDirReplaces_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("replaced");
#ifdef Q_OS_WIN
        QTest::newRow("corvaneclock")
            << QStringLiteral("corvaneclock.exe") << QStringLiteral("the per-user folder.");
        QTest::newRow("corvaneclockd")
            << QStringLiteral("corvaneclockd.exe")
            << QStringLiteral("%ProgramData%\\CorvaneClock when run as the service CorvaneClock, else the "
                              "per-user folder.");
#else
        QTest::newRow("corvaneclock")
            << QStringLiteral("corvaneclock") << QStringLiteral("the per-user folder.");
        QTest::newRow("corvaneclockd")
            << QStringLiteral("corvaneclockd") << QStringLiteral("the per-user folder.");
#endif
    }
    void helpNamesTheFolderTheDataDirReplaces()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, replaced);
#ifdef Q_OS_WIN
        const QString program = qEnvironmentVariable("CORVANE_BIN_DIR") + QLatin1Char('/') + fileName;
#else
        const QString program = fileName == QLatin1String("corvaneclockd")
                                    ? QStringLiteral(CORVANE_DAEMON_PATH)
                                    : qEnvironmentVariable("CORVANE_BIN_DIR") + QLatin1Char('/') + fileName;
#endif
        QProcess p;
        p.start(program, {QStringLiteral("--help")});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        // the parser wraps its lines
        const QString help = QString::fromLocal8Bit(p.readAllStandardOutput()).simplified();
        QVERIFY2(help.contains(
                     QStringLiteral("Keep the settings and logs in <dir> (made when missing) instead of ") +
                     replaced),
                 qPrintable(help));
    }
};

QTEST_GUILESS_MAIN(TestProgramVersion)
#include "tst_programversion.moc"
