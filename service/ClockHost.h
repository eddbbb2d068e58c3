#pragma once

class TCorvaneClockEngine;

#include <QtGlobal>

// What every host of a clock line (corvaneclockd, the window program) wires to its engine, which only
// reports: its link status changes, failures and PC clock changes as lines on standard error ("Link:
// Connect", "Failure: ..."), its summary and its frame ticks to the service manager (systemd's status
// and watchdog, or the Windows service's), the frame tick kept running while the link is down when the
// manager has a watchdog to feed, and the read-only monitoring server once the line has started, where
// the engine's settings or the command line ask for one. Wired before the engine's Create, which reads
// the PC clock first.
namespace ClockHost {

void Wire(TCorvaneClockEngine& engine);

// The port the engine's monitoring server listens on; 0 when it serves none.
quint16 MonitorPort(const TCorvaneClockEngine& engine);

} // namespace ClockHost
