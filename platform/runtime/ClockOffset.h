#pragma once

#include <QString>

// The PC clock's offset against the plant's time servers, as last measured.
struct TClockOffset
{
    bool measured = false; // false until a server has answered
    double offset = 0;     // PC clock minus the reference, seconds: positive, the PC runs ahead
    double error = 0;      // its error bound, seconds
    QString server;        // the server it was taken from ("ntp1", as configured, port left out)
    // a server whose offset does not agree with the others' (empty when all agree, or only one answers)
    QString disagreeing;
    int answering = 0; // servers whose last answer was good

    bool operator==(const TClockOffset&) const = default;
};

// How the offset is told: the window's status line, the tray, the logs, the service manager's status and
// the monitoring server all say it in these words.
namespace ClockOffset {

// What studio clock displays warn at, seconds.
constexpr double DefaultLimit = 0.3;

// Whether the measured offset is past the limit (either way).
bool Past(const TClockOffset& offset, double limit);

// Seconds as the texts show them: "0.012", "0.75", "2" (milliseconds at most, trailing zeros left out).
QString Seconds(double seconds);

// "PC clock +0.012 s (ntp1)" within the limit; "PC clock 0.75 s behind ntp1" or "PC clock 2 s ahead of
// ntp1" past it. Empty until measured.
QString ShortText(const TClockOffset& offset, double limit);

// The line of a crossing, for Status.log and the journal: past, "PC clock 0.75 s behind ntp1, past the
// limit of 0.3 s"; back, "PC clock +0.012 s (ntp1), within the limit of 0.3 s again".
QString CrossingText(const TClockOffset& offset, double limit, bool past);

// More about it, for a tooltip: the error bound and a server that disagrees.
QString Detail(const TClockOffset& offset);

} // namespace ClockOffset
