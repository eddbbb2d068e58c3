#pragma once

#include "FrameDecoder.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Sorts what the line delivers into the receiver's own seconds and reports each second the way a console
// clock would have lived it. Pure logic: every call carries its local wall-clock time in milliseconds
// (milliseconds since the epoch shifted by the local UTC offset), and calls come in time order.
namespace Sim {

struct IntervalStats
{
    int n = 0;
    double min = 0;
    double median = 0;
    double p99 = 0;
    double max = 0;

    static IntervalStats of(std::vector<double> values);
};

struct SecondReport
{
    long long index = 0;                  // 0 for the second in which the monitor started
    long long localSecond = 0;            // floor(local ms / 1000) of this second
    bool connected = false;               // the line was open at some moment of the second
    int clients = 0;                      // the most clients on the line at one moment of the second
    long long bytes = 0;                  // data bytes received
    int frames = 0;                       // whole frames completed in this second, valid time or not
    int partial = 0;                      // frames cut short
    int invalid = 0;                      // whole frames whose time is no valid time of day
    int stray = 0;                        // bytes outside any frame
    int mixed = 0;                        // characters of frames that hold more than one client's
    std::string firstFrame;               // text of the first whole frame, empty when none
    std::optional<double> firstCharMs;    // its "X", relative to this second's start (negative when it
                                          // arrived in the second before)
    std::optional<std::string> shownTime; // "hh:mm:ss" of the first frame with a valid time
    std::optional<int> frameMinusLocalS;  // that time minus this second's local time of day
    std::vector<std::string> times;       // the distinct valid times, in the order they came
    IntervalStats intervals;              // between the characters inside the whole frames
    std::vector<double> intervalsMs;      // the same intervals one by one, in the order they came

    int localSecondOfDay() const;
};

struct LineTotals
{
    long long bytes = 0;
    long long frames = 0;
    long long partial = 0;
    long long invalid = 0;
    long long stray = 0;
    long long mixed = 0;
};

class LineMonitor
{
public:
    explicit LineMonitor(double startLocalMs);

    // One more client on the line (a serial line counts as one while it is open).
    void lineOpened(double localMs);
    // One client went away. Once none is left, a frame in progress counts as partial; while others
    // stay, the line goes on as a console clock sees it, which knows nothing of clients.
    void lineClosed(double localMs);
    // Bytes from one client, by a number of the caller's.
    void feed(std::string_view bytes, double localMs, int client = 0);
    // Closes every second that ended at or before localMs and hands back their reports.
    std::vector<SecondReport> advanceTo(double localMs);

    // Whole frames with a valid time that came in the last feed, for a live display.
    const std::vector<DecodedFrame>& lastFrames() const { return m_lastFrames; }
    const LineTotals& totals() const { return m_totals; }

private:
    void rollTo(double localMs);
    void add(const DecodeResult& r);
    void openSecond(long long localSecond);

    FrameDecoder m_decoder;
    SecondReport m_current;
    std::vector<double> m_gaps;
    std::vector<SecondReport> m_closed;
    std::vector<DecodedFrame> m_lastFrames;
    LineTotals m_totals;
    long long m_nextIndex = 0;
    int m_clients = 0;
};

} // namespace Sim
