#include "DeadlineWake.h"

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <sys/timerfd.h>
#include <unistd.h>

// A timerfd on the monotonic clock, which is the steady clock's; the kernel keeps the period's phase.
struct DeadlineWake::Impl
{
    int fd = -1;
    QSocketNotifier* notifier = nullptr;
};

namespace {
timespec ToTimespec(std::chrono::nanoseconds ns)
{
    timespec t{};
    t.tv_sec = static_cast<time_t>(ns.count() / 1000000000);
    t.tv_nsec = static_cast<long>(ns.count() % 1000000000);
    return t;
}
} // namespace

DeadlineWake::DeadlineWake(QObject* parent) : QObject(parent), d(std::make_unique<Impl>())
{
    d->fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (d->fd < 0)
        return;
    d->notifier = new QSocketNotifier(static_cast<qintptr>(d->fd), QSocketNotifier::Read, this);
    connect(d->notifier, &QSocketNotifier::activated, this, [this] {
        // the count of expiries is not wanted: late ones are not made up
        uint64_t expiries = 0;
        if (::read(d->fd, &expiries, sizeof expiries) == sizeof expiries)
            emit Expired();
    });
}

DeadlineWake::~DeadlineWake()
{
    delete d->notifier;
    if (d->fd >= 0)
        ::close(d->fd);
}

bool DeadlineWake::Valid() const
{
    return d->fd >= 0;
}

void DeadlineWake::Arm(Clock::time_point first, std::chrono::microseconds period)
{
    if (d->fd < 0)
        return;
    itimerspec when{};
    // a zero it_value would disarm; the earliest moment possible stands for "now"
    const auto at = std::max(first.time_since_epoch(), Clock::duration(1));
    when.it_value = ToTimespec(std::chrono::duration_cast<std::chrono::nanoseconds>(at));
    when.it_interval = ToTimespec(period);
    ::timerfd_settime(d->fd, TFD_TIMER_ABSTIME, &when, nullptr);
}

void DeadlineWake::Disarm()
{
    if (d->fd < 0)
        return;
    const itimerspec off{};
    ::timerfd_settime(d->fd, 0, &off, nullptr);
    // an expiry already counted would otherwise still be delivered
    uint64_t expiries = 0;
    (void)::read(d->fd, &expiries, sizeof expiries);
}
