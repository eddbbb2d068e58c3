// What the Windows program takes from Windows itself: the version resource of a file, the shell's
// folders, and the ANSI code page its settings and logs are written in. The real program's own version
// is checked by tst_programversion on every platform.
#include "EngineFixture.h"
#include "IniFile.h"
#include "SystemDirs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace {

// The text in the system's ANSI code page, as Windows itself converts it.
QByteArray InAnsiCodePage(const QString& text)
{
    const auto* wide = reinterpret_cast<const wchar_t*>(text.utf16());
    const int n = ::WideCharToMultiByte(CP_ACP, 0, wide, int(text.size()), nullptr, 0, nullptr, nullptr);
    QByteArray bytes(n, '\0');
    ::WideCharToMultiByte(CP_ACP, 0, wide, int(text.size()), bytes.data(), n, nullptr, nullptr);
    return bytes;
}

QString KnownFolder(REFKNOWNFOLDERID id)
{
    PWSTR path = nullptr;
    QString result;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &path)))
        result = QString::fromWCharArray(path);
    ::CoTaskMemFree(path);
    return result;
}

// Text that differs between the ANSI code page 1252 and Latin-1 (the euro sign, typographic quotes)
// beside letters the two share.
const QString AnsiText = QStringLiteral("Ger\u00e4t \u20ac \u201cStudio\u201d");

} // namespace

class TestWinFiles : public QObject
{
    Q_OBJECT

private slots:
    // A file without a version resource has none, and says so.
    void fileWithoutVersionResource()
    {
        QTemporaryDir tmp;
        const QString file = tmp.filePath(QStringLiteral("plain.exe"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("MZ not really a program");
        f.close();
        TSystemDirectories dirs(nullptr);
        QCOMPARE(dirs.GetProgramVersion(file), QStringLiteral("No Program Version Info"));
        QCOMPARE(dirs.FileVersion(), QString());
    }

    // The data directory is a folder of the user's roaming application data, made on first use; the
    // documents folder is the shell's.
    void foldersFromTheShell()
    {
        const QString appData = KnownFolder(FOLDERID_RoamingAppData);
        const QString documents = KnownFolder(FOLDERID_Documents);
        QVERIFY(!appData.isEmpty());
        QVERIFY(!documents.isEmpty());
        const QString name = QStringLiteral("CorvaneClockTest%1").arg(::GetCurrentProcessId());
        const QString expected = appData + QLatin1Char('\\') + name + QLatin1Char('\\');
        QVERIFY(!QFileInfo::exists(expected));

        TSystemDirectories dirs(nullptr);
        dirs.ResolveDirectories(name, nullptr);
        const bool made = QFileInfo(expected).isDir();
        QDir(expected).removeRecursively();
        QCOMPARE(dirs.WorkingDirectory(), expected);
        QVERIFY(made);
        QCOMPARE(dirs.PersonalDirectory(), documents + QLatin1Char('\\'));
        QCOMPARE(dirs.IniFileName(), expected + dirs.FileName());
    }

    // Values go into the settings file in the ANSI code page, on CR LF lines, and read back the same.
    void settingsInTheAnsiCodePage()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath(QStringLiteral("corvaneclock.ini"));
        {
            TIniFile ini(path);
            ini.WriteString(QStringLiteral("Data"), QStringLiteral("IP"), AnsiText);
            ini.WriteString(QStringLiteral("Data"), QStringLiteral("Socket"), QStringLiteral("3001"));
        }
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QCOMPARE(bytes, "[Data]\r\nIP=" + InAnsiCodePage(AnsiText) + "\r\nSocket=3001\r\n");
        if (::GetACP() == 1252)
            QVERIFY(bytes.contains("\x80 \x93Studio\x94"));
        QCOMPARE(TIniFile(path).ReadString(QStringLiteral("Data"), QStringLiteral("IP"), QString()),
                 AnsiText);
    }

    // A failure's message goes into Exception.log in the ANSI code page, with CR LF.
    void logInTheAnsiCodePage()
    {
        EngineFixture fx;
        auto& f = fx.createStarted();
        Probe(f).AppException(Probe(f).SerialPort(), AnsiText);
        QCOMPARE(fx.readFile(fx.dataDir() + QStringLiteral("Exception.log")),
                 "2012/06/11 14:05:09 2012/06/11 14:05:09 " + InAnsiCodePage(AnsiText) + "\r\n");
    }
};

QTEST_GUILESS_MAIN(TestWinFiles)
#include "tst_winfiles.moc"
