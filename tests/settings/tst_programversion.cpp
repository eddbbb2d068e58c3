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
};

QTEST_GUILESS_MAIN(TestProgramVersion)
#include "tst_programversion.moc"
