#include "DeadlineWake.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <QWinEventNotifier>
#include <algorithm>
#include <windows.h>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// A waitable timer, high-resolution where the system has one (Windows 10 1803 on). Its due time is
// given relative to now in 100 ns units, its period in whole milliseconds; other periods are re-armed
// here at each expiry.
struct DeadlineWake::Impl
{
    HANDLE timer = nullptr;
    QWinEventNotifier* notifier = nullptr;
    DeadlineWake::Clock::time_point next;
    std::chrono::microseconds rearmPeriod{0};

    void Set(DeadlineWake::Clock::time_point at, LONG periodMs)
    {
        const auto wait =
            std::chrono::duration_cast<std::chrono::nanoseconds>(at - DeadlineWake::Clock::now());
        LARGE_INTEGER due;
        // negative: relative, rounded up to the next 100 ns so that it never ends early; -1 stands for "now"
        due.QuadPart = -std::max<long long>(1, (wait.count() + 99) / 100);
        ::SetWaitableTimer(timer, &due, periodMs, nullptr, nullptr, FALSE);
    }
};

DeadlineWake::DeadlineWake(QObject* parent) : QObject(parent), d(std::make_unique<Impl>())
{
    d->timer =
        ::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (!d->timer)
        d->timer = ::CreateWaitableTimerW(nullptr, FALSE, nullptr);
    if (!d->timer)
        return;
    d->notifier = new QWinEventNotifier(d->timer, this);
    connect(d->notifier, &QWinEventNotifier::activated, this, [this] {
        if (d->rearmPeriod.count() > 0) {
            d->next += d->rearmPeriod;
            d->Set(d->next, 0);
        }
        emit Expired();
    });
}

DeadlineWake::~DeadlineWake()
{
    delete d->notifier;
    if (d->timer)
        ::CloseHandle(d->timer);
}

bool DeadlineWake::Valid() const
{
    return d->timer != nullptr;
}

void DeadlineWake::Arm(Clock::time_point first, std::chrono::microseconds period)
{
    if (!d->timer)
        return;
    const bool wholeMs = period.count() % 1000 == 0;
    d->next = first;
    d->rearmPeriod = wholeMs ? std::chrono::microseconds(0) : period;
    d->Set(first, wholeMs ? static_cast<LONG>(period.count() / 1000) : 0);
}

void DeadlineWake::Disarm()
{
    if (!d->timer)
        return;
    d->rearmPeriod = std::chrono::microseconds(0);
    ::CancelWaitableTimer(d->timer);
}
