#include "ControlPeer.h"

#include <QDir>
#include <QLocalSocket>
#include <algorithm>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ControlPeer {

namespace {

// The peer's supplementary groups (Linux 4.13 and later); none when the system does not give them.
std::vector<gid_t> PeerGroups(int fd)
{
    std::vector<gid_t> groups(64);
    socklen_t size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) != 0)
        return {};
    groups.resize(size / sizeof(gid_t));
    return groups;
}

// Whether the file's mode bits let that user write it (as the kernel decides for a plain open).
bool MayWrite(const QString& path, uid_t uid, gid_t gid, const std::vector<gid_t>& groups)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    if (st.st_uid == uid)
        return (st.st_mode & S_IWUSR) != 0;
    if (st.st_gid == gid || std::find(groups.begin(), groups.end(), st.st_gid) != groups.end())
        return (st.st_mode & S_IWGRP) != 0;
    return (st.st_mode & S_IWOTH) != 0;
}

} // namespace

Peer Identify(QLocalSocket& socket, const QString& settingsPath)
{
    Peer peer;
    peer.name = QStringLiteral("unknown");
    const int fd = static_cast<int>(socket.socketDescriptor());
    struct ucred cred = {};
    socklen_t size = sizeof cred;
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred)
        return peer;
    peer.name = QStringLiteral("uid %1").arg(cred.uid);
    peer.mayChange = cred.uid == 0 || cred.uid == ::geteuid() ||
                     MayWrite(settingsPath, cred.uid, cred.gid, PeerGroups(fd));
    return peer;
}

QString WhoMayChange(const QString& settingsPath)
{
    return QStringLiteral("root, the program's own user or a user who may write %1")
        .arg(QDir::toNativeSeparators(settingsPath));
}

} // namespace ControlPeer
