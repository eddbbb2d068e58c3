#pragma once

#include <QString>
#include <chrono>
#include <functional>

// What the service manager that started the program is told (systemd's notification socket on Linux;
// nothing elsewhere, and nothing when no manager listens): when the program is ready, a one-line
// summary of its state, that it is alive, and that it is stopping.
namespace ServiceNotify {

// Whether a service manager listens.
bool Listening();

// The service manager's watchdog interval: the program must say it is alive at least this often, or
// it is stopped and restarted. Zero when there is no watchdog.
std::chrono::microseconds WatchdogInterval();

// The settings are loaded and the link cycle is armed.
void Ready();
// The summary of the program's state; sent when it differs from the last one sent.
void Status(const QString& summary);
// The event loop is serving its ticks; the caller's tick comes at least twice per watchdog interval.
void Alive();
// The settings are being read again; Ready() follows once they are applied or refused.
void Reloading();
void Stopping();

// The messages as sent (platform code): one "KEY=value" line each.
void Send(const QByteArray& message);
// The watchdog interval the manager set for this process, read once (platform code).
std::chrono::microseconds ReadWatchdogInterval();
// Whether the manager's socket is named in the environment (platform code).
bool ReadListening();

// Windows: the service control manager is told through calls, made by whoever connected to it when it
// started the program; set before the first use. The messages are those Send takes.
void SetWindowsChannel(std::function<void(const QByteArray&)> send, std::chrono::microseconds watchdog);

} // namespace ServiceNotify
