/*
 * Derives the settings file's path from the current directory and application name; the path
 * getters stay empty until ResolveDirectories has run.
 */
#include "SystemDirs.h"

#include <QDir>

TSystemDirectories::TSystemDirectories(QObject* owner) : QObject(owner) {}

TSystemDirectories::~TSystemDirectories() = default;

void TSystemDirectories::ResolveDirectories(const QString& AppName, QWidget*)
{
    // TODO(dirs)
    FWorkingDirectory = QDir::currentPath() + QDir::separator();
    FPersonalDirectory = FWorkingDirectory;
    FFileName = AppName.toLower() + QStringLiteral(".ini");
    FIniFileName = FWorkingDirectory + FFileName;
}

QString TSystemDirectories::GetProgramVersion()
{
    // The field is filled only here, so ProgramVersion() is empty before the first call.
    FProgramVersion = QStringLiteral("No Program Version Info");
    return FProgramVersion;
}
