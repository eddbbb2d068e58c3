// Datagrams on the standby pair's port: any bytes are refused or read without a crash. The input is
// read as heartbeats of 60 bytes each (a body, signed here, so that the rules after the signature are
// reached), each followed by a pause its first byte gives; every one that reads is weighed by the
// filter and, when counted, by the rules of who holds the line.
#include "FuzzCheck.h"
#include "Standby.h"

#include <QMessageAuthenticationCode>

#include <cstddef>
#include <cstdint>

namespace {

const QByteArray Key = QByteArrayLiteral("the fuzzed pair's secret");
constexpr quint64 Own = 0x0123456789abcdefULL;
constexpr int BodyBytes = Standby::BeatBytes - 32;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // the bytes as they come, never signed with the key: refused
    FUZZ_CHECK(!Standby::Decode(input, Key) || input.size() == Standby::BeatBytes,
               "a datagram of another size read");

    Standby::PeerFilter filter(Own);
    Standby::Arbiter arbiter(Standby::Timing(), false, Own);
    qint64 now = 0;
    arbiter.Start(now);
    for (qsizetype at = 0; at + BodyBytes <= input.size(); at += BodyBytes) {
        const QByteArray body = input.mid(at, BodyBytes);
        // signed as the peer would: the signature is no longer what stops it
        const QByteArray signedBeat =
            body + QMessageAuthenticationCode::hash(body, Key, QCryptographicHash::Sha256);
        now += static_cast<unsigned char>(body.at(0)) * 8;
        const auto beat = Standby::Decode(signedBeat, Key);
        if (beat) {
            // what reads is written back as it read
            const auto again = Standby::Decode(Standby::Encode(*beat, Key), Key);
            FUZZ_CHECK(again && again->session == beat->session && again->counter == beat->counter &&
                           again->role == beat->role && again->heardCounter == beat->heardCounter,
                       "a heartbeat that does not read back as written");
            if (filter.Take(*beat, now) == Standby::PeerFilter::Verdict::Counted)
                arbiter.Heard(*beat, now);
        }
        arbiter.Tick(now);
        const Standby::Beat ours = arbiter.NextBeat(now);
        FUZZ_CHECK(static_cast<int>(ours.role) <= 3, "a role out of range");
        FUZZ_CHECK(arbiter.MaySend(now) == (arbiter.role() == Standby::Role::Holding),
                   "the pacing's answer is not the role's");
    }
    return 0;
}
