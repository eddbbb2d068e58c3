#pragma once

#include "ClockOffset.h"
#include "ClockSync.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <array>
#include <cstdint>

// What the monitoring server reports: the program's counters since start and its state at the moment of
// the request. The program fills it; the server only reads it.
namespace Monitor {

// How late the frame tick woke after the second boundary, in fixed buckets.
class LatenessHistogram
{
public:
    // Upper bounds of the buckets in seconds; one more bucket takes everything above.
    static constexpr std::array<double, 11> Bounds = {0.00025, 0.0005, 0.001, 0.002, 0.005, 0.01,
                                                      0.025,   0.05,   0.1,   0.25,  0.5};

    // An early tick (negative lateness) counts as on time.
    void Observe(double seconds);

    // Ticks at or below Bounds[i] (cumulative); i == Bounds.size() gives all ticks.
    uint64_t CumulativeCount(size_t i) const;
    uint64_t Count() const { return m_count; }
    double Sum() const { return m_sum; }

private:
    std::array<uint64_t, Bounds.size() + 1> m_buckets{};
    uint64_t m_count = 0;
    double m_sum = 0;
};

struct Failure
{
    QDateTime time;
    int number = 0; // the link's error number; 0 for a failure that has none (see Exception.log)
    QString text;
};

struct Report
{
    // --- the program ---
    QString version;
    QDateTime started;
    QDateTime now;

    // --- the link ---
    QString linkKind;             // "serial", "network" or "none"
    QString linkTarget;           // the port or the device server, as the settings give it
    QString linkStatus;           // the status caption as the window shows it
    bool linkStatusShown = false; // false while the caption is still the box's own name
    bool linkUp = false;
    QDateTime upSince; // invalid while down
    uint64_t connects = 0;
    QMap<int, uint64_t> failures;  // by error number
    QList<Failure> recentFailures; // oldest first, the last few only

    // --- the frames ---
    QString display;             // the clock display's text: "SYNC WAIT" or the time shown
    QString timeSent;            // the time of the frame a character of which was written last, "hh:mm:ss"
    QDateTime sentAt;            // when that character was written
    uint64_t framesSent = 0;     // whole frames: ten characters of one second's frame, all written
    uint64_t charactersSent = 0; // characters handed to the link
    uint64_t shortSeconds = 0;   // whole seconds with the link up that had fewer whole frames than wanted
    int framesLastSecond = -1;   // whole frames of the last whole second; -1 none since the link came up
    int framesWanted = 6;
    LatenessHistogram lateness;

    // --- the PC clock ---
    bool clockRead = false;
    ClockSync::Reading clock;
    // its offset against the plant's time servers, when any are configured
    bool timeServers = false;
    TClockOffset offset;
    double maxOffset = ClockOffset::DefaultLimit;
    bool offsetAlarm = false; // two measurements in a row past the limit, and not two within it since
    QString offsetAlarmText;  // the line that said it went past

    // --- the standby pair ("[Standby]"), when configured ---
    struct StandbyState
    {
        bool configured = false;
        QString role;                 // "listening", "standby", "holding", "released"
        QString reason;               // why it last changed
        QString peer;                 // as the settings name it
        QString peerRole;             // as its last counted heartbeat says; empty, never heard
        double peerHeardSeconds = -1; // since that heartbeat; -1, never
        bool peerLinkUp = false;
        int peerFrames = 0; // whole frames of its last second, and how many it sends a second
        int peerRounds = 0;
        uint64_t takeovers = 0;
        uint64_t forged = 0;   // datagrams not signed with the key
        uint64_t replayed = 0; // signed, but recorded before or repeated
    } standby;
};

// How many failures the report keeps for the page and the JSON.
constexpr int RecentFailureCount = 5;

} // namespace Monitor
