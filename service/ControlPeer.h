#pragma once

#include <QString>

class QLocalSocket;

// Who is on the other end of a control connection, as the system tells it, and whether that one may
// change the settings: on Linux root, the program's own user, or a user the settings file's rights let
// write it (the peer's credentials from the socket); on Windows an administrator or the program's own
// user (the client's token, taken by impersonating it on the pipe).
namespace ControlPeer {

struct Peer
{
    QString name;           // "uid 1000" or "MACHINE\\user"; "unknown" when the system does not say
    bool mayChange = false; // whether a set or a reload is taken from it
};

// settingsPath: the settings file a change would write.
Peer Identify(QLocalSocket& socket, const QString& settingsPath);

// Who may change the settings, for a refusal: "root, the program's own user or a user who may write
// PATH" (Linux), "an administrator" (Windows).
QString WhoMayChange(const QString& settingsPath);

} // namespace ControlPeer
