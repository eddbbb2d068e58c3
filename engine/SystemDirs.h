#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <array>

// The version entries read from the program file's "040904E4" string table, in this order.
extern const std::array<const char*, 11> VersionKeys;

// Appends a "Size=" line and one "key=value" line per entry of VersionKeys found in the version
// information of the program file (the running program unless another file is given). Answers whether
// the file has version information; any failure while reading it answers false.
bool ReadVersionInfo(QStringList* List, const QString& ProgramFile = QString());

// Where the program keeps its files and which version text it shows; asked once while the clock line
// (and the main window) is created, then freed. Every directory ends with the platform's separator.
class TSystemDirectories : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString WorkingDirectory READ WorkingDirectory)
    Q_PROPERTY(QString PersonalDirectory READ PersonalDirectory)
    Q_PROPERTY(QString FileName READ FileName)
    Q_PROPERTY(QString IniFileName READ IniFileName)
    Q_PROPERTY(QString ProgramVersion READ ProgramVersion)
    Q_PROPERTY(QStringList ProgramHeader READ ProgramHeader)
    Q_PROPERTY(QString FileVersion READ FileVersion)

public:
    // Shell folder numbers (CSIDL_APPDATA, CSIDL_PERSONAL): the user's application data and documents.
    static constexpr int FolderAppData = 26;
    static constexpr int FolderPersonal = 5;

    explicit TSystemDirectories(QObject* owner);
    ~TSystemDirectories() override;

    // A data directory given on the command line (--data-dir): used as it is, in place of the per-user
    // folder, for the whole run. Empty means none.
    static void SetDataDirectory(const QString& path);
    static QString DataDirectory();
    // Where the service keeps its settings and logs when no data directory is given: the folder
    // "CorvaneClock" in the machine's common application data (%ProgramData%) on Windows, the system
    // units' /var/lib/corvaneclock elsewhere; ending in the separator, empty when the system has none.
    // Not created here.
    static QString ServiceDataDirectory();

    // Data directory (the folder AppName under the user's application-data folder, created when missing,
    // else the current directory), documents folder and settings file; Window, the native window (an HWND
    // on Windows) or none, owns any shell prompt.
    void ResolveDirectories(const QString& AppName, void* Window);
    // The FileVersion value, one blank and the LegalCopyright value, or "No Program Version Info".
    QString GetProgramVersion(const QString& ProgramFile = QString());

    QString WorkingDirectory() const { return FWorkingDirectory; }
    QString PersonalDirectory() const { return FPersonalDirectory; }
    QString FileName() const { return FFileName; }
    QString IniFileName() const { return FIniFileName; }
    QString ProgramVersion() const { return FProgramVersion; }
    const QStringList& ProgramHeader() const { return FProgramHeader; }
    QString FileVersion() const { return FFileVersion; }

private:
    // A shell folder's path ending in the separator, or empty when the system has none.
    QString GetSpecialFolder(int Csidl, void* Window);
    QString GetAppDataDirectory(const QString& AppName, void* Window);

    QString FPersonalDirectory;
    QString FFileName;
    QString FIniFileName;
    QString FWorkingDirectory;
    QString FProgramVersion;
    QString FFileVersion;
    QStringList FProgramHeader;
};

namespace SystemDirsPlatform {
// The path of a shell folder as the system gives it (any separator at the end), or empty.
QString SpecialFolderPath(int Csidl, void* Window);
// The service's own data folder (see TSystemDirectories::ServiceDataDirectory), any separator at the
// end, or empty.
QString ServiceFolderPath();
} // namespace SystemDirsPlatform
