#include "LinkPort.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace {
qint64 TickCount()
{
    return QDeadlineTimer::current(Qt::PreciseTimer).deadline();
}
} // namespace

void LinkPort::DelayTicks(int ticks)
{
    // Ticks are counted on the 55 ms boundaries of the system clock, so a wait of n ticks lasts
    // between (n-1)*55+1 and n*55+55 ms.
    const qint64 start = TickCount() / 55;
    while (!ApplicationQuitRequested()) {
        const qint64 now = TickCount();
        if (now / 55 > start + ticks)
            break;
        const qint64 until = (start + ticks + 1) * 55;
        QEventLoop loop;
        bool waited = false;
        QTimer::singleShot(static_cast<int>(qMax<qint64>(1, until - now)), Qt::PreciseTimer, &loop, [&] {
            waited = true;
            loop.quit();
        });
        loop.exec();
        // Nothing but the application's quit ends this loop early, and once the application is told to
        // quit every new loop returns at once: without this the wait would spin until its ticks are up.
        if (!waited) {
            SetApplicationQuitRequested(true);
            break;
        }
    }
}
