// The user's folders as the XDG base-directory and user-dirs conventions place them.
#include "SystemDirs.h"

#include <QDir>
#include <QStandardPaths>

namespace SystemDirsPlatform {

QString SpecialFolderPath(int Csidl, void*)
{
    QString path;
    if (Csidl == TSystemDirectories::FolderAppData) {
        path = qEnvironmentVariable("XDG_CONFIG_HOME");
        // an empty or relative value counts as unset
        if (path.isEmpty() || QDir::isRelativePath(path)) {
            const QString home = QDir::homePath();
            path = home.isEmpty() ? QString() : home + QStringLiteral("/.config");
        }
    } else if (Csidl == TSystemDirectories::FolderPersonal) {
        path = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    }
    return QDir::toNativeSeparators(path);
}

QString ServiceFolderPath()
{
    // the system units' StateDirectory
    return QStringLiteral("/var/lib/corvaneclock");
}

} // namespace SystemDirsPlatform
