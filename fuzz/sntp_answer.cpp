// Whatever comes back to an SNTP request: judged without a crash, a reason for every answer dropped,
// and the times of a good one finite and within bounds. Each input is judged as it is and once more
// with our transmit time echoed, so that the rules after the echo are reached too; near now, and across
// the end of NTP era 0 (2036).
#include "FuzzCheck.h"
#include "Sntp.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

// 2026-03-09 12:00:00 and 2036-02-07 06:28:15.99 UTC, in microseconds since the epoch
constexpr int64_t Moments[] = {1773057600LL * 1000000, 2085978496LL * 1000000 - 10000};
// what the request's answer took to arrive
constexpr int64_t RoundTripUsec = 30000;

void Check(const QByteArray& packet, int64_t sentUsec, bool echoed)
{
    const uint64_t sent = Sntp::ToNtp(sentUsec);
    const Sntp::Answer a = Sntp::Judge(packet, sent, sentUsec, sentUsec + RoundTripUsec);
    const bool sized = packet.size() >= Sntp::PacketSize && packet.size() <= Sntp::MaxAnswerSize;
    FUZZ_CHECK((a.verdict == Sntp::Verdict::Malformed) == !sized, "size judged wrongly");
    FUZZ_CHECK(!echoed || a.verdict != Sntp::Verdict::NoEcho, "our own transmit time not seen as echoed");
    if (a.verdict != Sntp::Verdict::Good) {
        FUZZ_CHECK(!a.reason.isEmpty(), "a dropped answer without a reason");
        FUZZ_CHECK(a.verdict != Sntp::Verdict::Kiss || (a.stratum == 0 && a.kiss.size() <= 4),
                   "a kiss that is not stratum 0 with a code of four letters at most");
        return;
    }
    FUZZ_CHECK(a.reason.isEmpty(), "a good answer with a reason");
    FUZZ_CHECK(std::isfinite(a.offset) && std::isfinite(a.delay) && std::isfinite(a.error),
               "times not finite");
    FUZZ_CHECK(a.delay >= 0 && a.delay <= Sntp::MaxDelaySeconds, "a good answer's round trip out of bounds");
    FUZZ_CHECK(a.error >= 0 && a.error >= a.delay / 2, "error bound below half the round trip");
    FUZZ_CHECK(a.stratum >= 1 && a.stratum <= 15, "a good answer's stratum out of range");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray packet(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (const int64_t sentUsec : Moments) {
        Check(packet, sentUsec, false);
        if (packet.size() < Sntp::PacketSize)
            continue;
        QByteArray echoed = packet;
        const uint64_t sent = Sntp::ToNtp(sentUsec);
        for (int i = 0; i < 8; ++i)
            echoed[24 + i] = static_cast<char>(sent >> (56 - 8 * i));
        Check(echoed, sentUsec, true);
    }
    return 0;
}
