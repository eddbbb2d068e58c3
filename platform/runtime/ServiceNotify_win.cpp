#include "ServiceNotify.h"

// The service control manager is told through calls that only the code which connected to it can make
// (the program started as a Windows service); otherwise there is no one to tell.
namespace ServiceNotify {
namespace {

std::function<void(const QByteArray&)>& Channel()
{
    static std::function<void(const QByteArray&)> channel;
    return channel;
}

std::chrono::microseconds& Watchdog()
{
    static std::chrono::microseconds interval{0};
    return interval;
}

} // namespace

void SetWindowsChannel(std::function<void(const QByteArray&)> send, std::chrono::microseconds watchdog)
{
    Channel() = std::move(send);
    Watchdog() = watchdog;
}

void Send(const QByteArray& message)
{
    if (Channel())
        Channel()(message);
}

std::chrono::microseconds ReadWatchdogInterval()
{
    return Watchdog();
}

bool ReadListening()
{
    return static_cast<bool>(Channel());
}

} // namespace ServiceNotify
