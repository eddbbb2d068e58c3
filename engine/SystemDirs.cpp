#include "SystemDirs.h"
#include "TextUtil.h"

#include "VersionInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

const std::array<const char*, 11> VersionKeys = {
    "CompanyName",    "FileDescription", "FileVersion",      "InternalName",
    "LegalCopyright", "LegalTradeMarks", "OriginalFilename", "ProductName",
    "ProductVersion", "Comments",        "Author",
};

namespace {

QString WithSeparator(const QString& path)
{
    const QChar sep = QDir::separator();
    return path.isEmpty() || path.endsWith(sep) ? path : path + sep;
}

bool IsPathDelimiter(QChar c)
{
    return c == QLatin1Char('\\') || c == QLatin1Char(':') || c == QDir::separator();
}

// The settings file's name: the file-name part of AppName with A to Z in lower case and ".ini" in
// place of its extension.
QString IniNameFor(const QString& appName)
{
    qsizetype start = appName.size();
    while (start > 0 && !IsPathDelimiter(appName[start - 1]))
        --start;
    QString name = appName.mid(start);
    for (QChar& c : name) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    }
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    return name + QStringLiteral(".ini");
}

// The text after the first "=" of the first line whose name matches, ignoring case.
QString HeaderValue(const QStringList& list, const QString& name)
{
    for (const QString& line : list) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq >= 0 && line.left(eq).compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1);
    }
    return QString();
}

QString& GivenDataDirectory()
{
    static QString path;
    return path;
}

} // namespace

bool ReadVersionInfo(QStringList* List, const QString& ProgramFile)
{
    if (!List)
        return false;
    try {
        const QString file = ProgramFile.isEmpty() ? QCoreApplication::applicationFilePath() : ProgramFile;
        const quint32 size = TVersionResource::InfoSize(file);
        List->append(QStringLiteral("Size=%1").arg(size));
        if (size == 0)
            return false;
        TVersionResource resource;
        // a block that was there when sized but cannot be read now is no version information
        if (!resource.Load(file, size))
            return false;
        for (const char* key : VersionKeys) {
            QString value;
            if (resource.QueryValue(QStringLiteral("\\StringFileInfo\\040904E4\\") + QLatin1String(key),
                                    value))
                List->append(QLatin1String(key) + QLatin1Char('=') + TrimControl(value));
        }
        return true;
    } catch (...) {
        // the version text is only informative: any trouble reading it means there is none
        return false;
    }
}

TSystemDirectories::TSystemDirectories(QObject* owner) : QObject(owner) {}

void TSystemDirectories::SetDataDirectory(const QString& path)
{
    GivenDataDirectory() = path;
}

QString TSystemDirectories::DataDirectory()
{
    return GivenDataDirectory();
}

QString TSystemDirectories::ServiceDataDirectory()
{
    return WithSeparator(SystemDirsPlatform::ServiceFolderPath());
}

TSystemDirectories::~TSystemDirectories()
{
    FProgramHeader.clear();
}

QString TSystemDirectories::GetSpecialFolder(int Csidl, void* Window)
{
    return WithSeparator(SystemDirsPlatform::SpecialFolderPath(Csidl, Window));
}

QString TSystemDirectories::GetAppDataDirectory(const QString& AppName, void* Window)
{
    const QString base = GetSpecialFolder(FolderAppData, Window);
    if (base.isEmpty())
        return QString();
    const QString path = base + AppName;
    if (QFileInfo(path).isDir())
        return path + QDir::separator();
    // one level only: a missing application-data folder is not made up
    if (QDir().mkdir(path))
        return path + QDir::separator();
    return QString();
}

void TSystemDirectories::ResolveDirectories(const QString& AppName, void* Window)
{
    const QString current = WithSeparator(QDir::toNativeSeparators(QDir::currentPath()));
    const QString given = DataDirectory();
    FWorkingDirectory = given.isEmpty() ? GetAppDataDirectory(AppName, Window)
                                        : WithSeparator(QDir::toNativeSeparators(given));
    if (FWorkingDirectory.isEmpty())
        FWorkingDirectory = current;
    FPersonalDirectory = GetSpecialFolder(FolderPersonal, Window);
    if (FPersonalDirectory.isEmpty())
        FPersonalDirectory = FWorkingDirectory;
    FFileName = IniNameFor(AppName);
    FIniFileName = FWorkingDirectory + FFileName;
}

QString TSystemDirectories::GetProgramVersion(const QString& ProgramFile)
{
    if (ReadVersionInfo(&FProgramHeader, ProgramFile)) {
        FFileVersion = HeaderValue(FProgramHeader, QStringLiteral("FileVersion"));
        FProgramVersion =
            FFileVersion + QLatin1Char(' ') + HeaderValue(FProgramHeader, QStringLiteral("LegalCopyright"));
    } else {
        FProgramVersion = QStringLiteral("No Program Version Info");
    }
    return FProgramVersion;
}
