/*
 * Finds out from Windows who holds the client end of a control pipe. Identify impersonates the
 * client just long enough to test it for administrator membership and copy its user SID, reverts,
 * then compares that SID with the process's own. Any failure before the SID is known answers
 * "unknown" with no right to change the settings.
 */
#include "ControlPeer.h"

#include <QLocalSocket>

#include <windows.h>

#include <memory>
#include <vector>

namespace ControlPeer {

namespace {

// The user SID of a token, as bytes.
std::vector<BYTE> TokenUser(HANDLE token)
{
    // The first call passes no buffer and only learns the size needed; a size still zero counts as
    // failure.
    DWORD size = 0;
    ::GetTokenInformation(token, ::TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !::GetTokenInformation(token, ::TokenUser, buffer.data(), size, &size))
        return {};
    // The TOKEN_USER at the front points to a SID inside this same buffer, so a SID taken from it
    // is valid only while the vector lives.
    return buffer;
}

QString AccountName(PSID sid)
{
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameSize = 256;
    DWORD domainSize = 256;
    SID_NAME_USE use;
    if (!::LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use))
        return QStringLiteral("unknown");
    return QString::fromWCharArray(domain) + QLatin1Char('\\') + QString::fromWCharArray(name);
}

} // namespace

Peer Identify(QLocalSocket& socket, const QString& settingsPath)
{
    Q_UNUSED(settingsPath);
    Peer peer;
    peer.name = QStringLiteral("unknown");
    const auto pipe = reinterpret_cast<HANDLE>(socket.socketDescriptor());
    // the client's own token, as the pipe lets the server take it for a moment
    if (pipe == nullptr || pipe == INVALID_HANDLE_VALUE || !::ImpersonateNamedPipeClient(pipe))
        return peer;
    HANDLE token = nullptr;
    // TRUE has the access check made as the process itself, not as the impersonated client, which
    // may lack the right to open the token.
    const bool opened = ::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &token);
    BOOL admin = FALSE;
    std::vector<BYTE> client;
    if (opened) {
        SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
        PSID administrators = nullptr;
        if (::AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0,
                                       0, 0, 0, &administrators)) {
            // Only an enabled group counts: an administrator running without elevation holds it as
            // deny-only and is not a member here.
            if (!::CheckTokenMembership(token, administrators, &admin))
                admin = FALSE;
            ::FreeSid(administrators);
        }
        client = TokenUser(token);
        ::CloseHandle(token);
    }
    ::RevertToSelf();
    if (client.empty())
        return peer;
    const PSID clientSid = reinterpret_cast<TOKEN_USER*>(client.data())->User.Sid;
    peer.name = AccountName(clientSid);
    bool same = false;
    HANDLE own = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &own)) {
        const std::vector<BYTE> self = TokenUser(own);
        same = !self.empty() &&
               ::EqualSid(reinterpret_cast<TOKEN_USER*>(const_cast<BYTE*>(self.data()))->User.Sid, clientSid);
        ::CloseHandle(own);
    }
    peer.mayChange = admin || same;
    return peer;
}

QString WhoMayChange(const QString& settingsPath)
{
    Q_UNUSED(settingsPath);
    return QStringLiteral("an administrator or the program's own user");
}

} // namespace ControlPeer
