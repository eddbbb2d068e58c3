#pragma once

#include "ClockSync.h"

#include <QString>

// The program's state in one line, for whoever watches it from outside (the service manager's status):
// the link status as the window shows it and whether the PC clock is synchronised.
namespace LineSummary {

// "Link: Connect; PC clock NOT synced". An empty link status (no link event yet) reads
// "Link: not connected yet".
// The link status as the window shows it, or "not connected yet" while there is none (empty).
QString LinkText(const QString& linkStatus);

// With the PC clock's measured offset when there is one: "Link: Connect; PC clock synced; PC clock
// +0.012 s (ntp1)".
QString Line(const QString& linkStatus, ClockSync::State clockSync, const QString& offsetText = QString());

} // namespace LineSummary
