// The Windows service manager's registration has no meaning here: the systemd units run the service.
#include "ServiceSetup.h"

#include "StderrLine.h"

namespace ServiceSetup {
namespace {

// Both arguments go in with one arg() call, so a "%2" inside the program's path is not taken for a
// placeholder.
int NotHere(const QString& program, const char* option)
{
    StderrLine::Write(QStringLiteral("%1: %2 is for Windows; here the systemd units run the service "
                                     "(systemctl enable --now corvaneclock)")
                          .arg(program, QLatin1String(option)));
    // Non-zero, so a script calling this sees that nothing was registered or removed.
    return 2;
}

} // namespace

// The options are not looked at: even an unusable --status-listen gets this same answer.
int Install(const Registration&, const QString& program)
{
    return NotHere(program, "--install-service");
}

int Remove(const QString& program)
{
    return NotHere(program, "--remove-service");
}

QString ServiceFolder()
{
    return QString();
}

// Not through NotHere, whose hint enables the units; a reload needs the systemctl command for a
// running service.
int Reload(const QString& program)
{
    StderrLine::Write(
        QStringLiteral("%1: --reload-service is for Windows; here SIGHUP reads the settings again "
                       "(systemctl reload corvaneclock)")
            .arg(program));
    return 2;
}

} // namespace ServiceSetup
