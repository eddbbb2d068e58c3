/*
 * Turns every request down, so a caller gets -1 and a reason with nothing started.
 */
#include "Elevation.h"

namespace Elevation {

bool Available()
{
    return false;
}

int Run(QWidget*, const QString&, const QString&, QString* why)
{
    *why = QStringLiteral("no elevation prompt on this system");
    return -1;
}

} // namespace Elevation
