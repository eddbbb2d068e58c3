#pragma once

#include <QString>
#include <functional>

// Whether the PC clock is kept right by a time service, as the operating system's clock discipline
// tells it. Every console clock shows the PC's time, so a PC clock that has lost its time source
// makes them all confidently wrong.
namespace ClockSync {

// The system's clock-discipline state as read (the shape of Linux's adjtimex; the Windows reader
// fills in what its time service tells).
struct KernelState
{
    bool answered = false; // false: the system could not be asked (see failure)
    int result = 0;        // the call's clock state: TimeOk .. TimeWait, or TimeError
    int status = 0;        // status flags; StaUnsync set when the clock is not synchronised
    long esterrorUs = -1;  // estimated error in microseconds, -1 unknown
    long maxerrorUs = -1;  // maximum error in microseconds, -1 unknown
    QString failure;       // why the system gave no answer
};

// The clock states the call returns (as Linux numbers them) and the flag that matters here.
enum : int
{
    TimeOk = 0,
    TimeIns = 1,
    TimeDel = 2,
    TimeOop = 3,
    TimeWait = 4,
    TimeError = 5,
};
constexpr int StaUnsync = 0x0040;
// The kernel gives up on a clock whose maximum error has grown to this (it then flags it unsynchronised).
constexpr long PhaseLimitUs = 16000000;

enum class State
{
    Unknown,
    Synchronised,
    Unsynchronised,
};

struct Reading
{
    State state = State::Unknown;
    long esterrorUs = -1; // for a synchronised clock: its estimated error, -1 unknown
    long maxerrorUs = -1;
    QString why; // for an unknown state: why it is not known
};

Reading Classify(const KernelState& k);

// Short text for the window: "PC clock synced", "PC clock NOT synced", "PC clock sync unknown".
QString ShortText(const Reading& r);
// The colour of the short text for an unsynchronised clock, wherever it is shown (the others have none).
inline constexpr char UnsyncedColour[] = "#c00000";
// The errors or the reason, for a tooltip.
QString Detail(const Reading& r);
// One line for the status output and the status log.
QString LineText(const Reading& r);

// The system's state now (platform code).
KernelState ReadSystem();

// What the program reads: the system's state, or what a test puts in its place.
KernelState Read();
void SetReader(std::function<KernelState()> reader);
void ResetReader();

} // namespace ClockSync
