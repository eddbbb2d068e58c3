#include "ClockSync.h"

#include <cerrno>
#include <cstring>
#include <sys/timex.h>

namespace ClockSync {

KernelState ReadSystem()
{
    // modes 0: read only, changes nothing
    timex tx{};
    KernelState k;
    const int result = ::adjtimex(&tx);
    if (result == -1) {
        k.failure = QStringLiteral("adjtimex: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return k;
    }
    k.answered = true;
    k.result = result;
    k.status = tx.status;
    k.esterrorUs = tx.esterror;
    k.maxerrorUs = tx.maxerror;
    return k;
}

} // namespace ClockSync
