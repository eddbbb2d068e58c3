#pragma once

#include "MonitorReport.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// The monitoring server's answers, made from a report: pure functions, so each can be checked on its own.
namespace Monitor {

// Prometheus text exposition, version 0.0.4.
QByteArray Metrics(const Report& r);
extern const char* const MetricsContentType;

// The same state for scripts, and as an object for the control channel's status.
QByteArray Json(const Report& r);
QJsonObject JsonObject(const Report& r);

// Healthy while the link is up and the last whole second had all its whole frames; otherwise one line
// that says why.
struct Health
{
    bool ok = false;
    QString line;
};
Health Judge(const Report& r);

// The status page: self-contained (no outside assets), it reads the JSON once a second.
QByteArray Page();

// The PC clock's state as the JSON names it: "synced", "not synced" or "unknown".
QString ClockStateName(ClockSync::State state);

} // namespace Monitor
