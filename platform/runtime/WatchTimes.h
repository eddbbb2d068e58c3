#pragma once

// How long the program lets things go unnoticed that make the clocks wrong or keep them waiting: the
// one place for these durations (the README's section on the status box states them).
namespace WatchTimes {

// The PC clock's synchronisation state is read again this often.
constexpr int ClockSyncReadMs = 10000;

// A TCP link whose sent data has gone unacknowledged this long is dead (TCP_USER_TIMEOUT, TCP_MAXRT).
constexpr int DeadLinkMs = 10000;

// A connection attempt that has not completed after this long has failed.
constexpr int ConnectTimeoutMs = 5000;

// Keep-alive probes on an idle link: first after this many seconds without traffic, then at this
// interval, and the link is dead after this many unanswered probes.
constexpr int KeepAliveIdleS = 5;
constexpr int KeepAliveIntervalS = 2;
constexpr int KeepAliveProbes = 3;

} // namespace WatchTimes
