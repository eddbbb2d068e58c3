#pragma once

#include <QObject>
#include <chrono>
#include <memory>

// A system timer that wakes the event loop at given moments of the steady clock, to within the
// scheduler's wake-up: no rounding to whole milliseconds and no re-arming from "now", so a periodic
// tick keeps to start + n x period. Its expiry arrives as an ordinary event of the loop.
class DeadlineWake : public QObject
{
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;

    explicit DeadlineWake(QObject* parent = nullptr);
    ~DeadlineWake() override;

    // False when the system gave no timer; the caller then has to wait some other way.
    bool Valid() const;
    // First expiry at `first`, then every `period` after it (none when the period is 0); replaces any
    // earlier arming.
    void Arm(Clock::time_point first, std::chrono::microseconds period);
    void Disarm();

signals:
    void Expired();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
