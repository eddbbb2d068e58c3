// The user's folders as the Windows shell knows them.
#include "SystemDirs.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

static_assert(TSystemDirectories::FolderAppData == CSIDL_APPDATA);
static_assert(TSystemDirectories::FolderPersonal == CSIDL_PERSONAL);

namespace SystemDirsPlatform {

QString SpecialFolderPath(int Csidl, void* Window)
{
    // the window only owns any prompt the shell shows
    HWND owner = static_cast<HWND>(Window);
    // the wide calls: a folder's name can hold any character, not only those of the ANSI code page (the
    // ANSI call gives a user "Łukasz" on code page 1252 the folder of "?ukasz", which does not exist)
    wchar_t buffer[MAX_PATH + 1] = {};
    QString result;

    IMalloc* shellMalloc = nullptr;
    if (FAILED(SHGetMalloc(&shellMalloc)) || !shellMalloc) {
        if (SHGetSpecialFolderPathW(owner, buffer, Csidl, FALSE))
            result = QString::fromWCharArray(buffer);
        return result;
    }

    LPITEMIDLIST idList = nullptr;
    if (SUCCEEDED(SHGetSpecialFolderLocation(owner, Csidl, &idList)) && idList) {
        if (SHGetPathFromIDListW(idList, buffer))
            result = QString::fromWCharArray(buffer);
        else if (SHGetSpecialFolderPathW(owner, buffer, Csidl, FALSE))
            result = QString::fromWCharArray(buffer);
        shellMalloc->Free(idList);
    }
    shellMalloc->Release();
    return result;
}

QString ServiceFolderPath()
{
    // the machine's folder, not a user's: the service runs under an account of its own, with no
    // profile that a user's window would share
    PWSTR path = nullptr;
    QString result;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DEFAULT, nullptr, &path)) && path)
        result = QString::fromWCharArray(path) + QStringLiteral("\\CorvaneClock");
    ::CoTaskMemFree(path);
    return result;
}

} // namespace SystemDirsPlatform
