#pragma once

class TCorvaneClockEngine;

// What every host of a clock line (corvaneclockd, the window program) wires to its engine, which only
// reports: its link status changes, failures and PC clock changes as lines on standard error ("Link:
// Connect", "Failure: ..."), its summary and its frame ticks to the service manager (systemd's status
// and watchdog, or the Windows service's), and the frame tick kept running while the link is down when
// the manager has a watchdog to feed. Wired before the engine's Create, which reads the PC clock first.
namespace ClockHost {

void Wire(TCorvaneClockEngine& engine);

} // namespace ClockHost
