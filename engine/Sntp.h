#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

// The client side of SNTP (RFC 4330): one 48-byte request, and the rules an answer must pass before its
// times are believed. Pure functions of bytes and moments, so they are fuzzed and tested without a network.
namespace Sntp {

constexpr int PacketSize = 48;
// An answer longer than a packet with a key identifier and a digest is none of ours to read.
constexpr int MaxAnswerSize = 68;
// A round trip longer than this says nothing useful about the offset.
constexpr double MaxDelaySeconds = 2.0;

// A moment as an NTP timestamp (seconds since 1900 in the high 32 bits, the fraction in the low 32), from
// microseconds since the Unix epoch; and back.
uint64_t ToNtp(int64_t epochUsec);
int64_t FromNtp(uint64_t ntp);

// A client-mode (3), version 4 request whose transmit timestamp is transmit.
QByteArray Request(uint64_t transmit);

enum class Verdict
{
    Good,
    Malformed,      // not a packet's size
    NotAnAnswer,    // mode other than 4 (server)
    NoEcho,         // its originate timestamp is not our transmit timestamp: spoofed or stale
    Unsynchronised, // leap indicator 3: the server's own clock is not set
    Kiss,           // stratum 0: a refusal ("kiss-o'-death"), its code in Answer::kiss
    BadStratum,     // stratum 16 or more
    BadDelay,       // a round trip below zero or above MaxDelaySeconds
};

struct Answer
{
    Verdict verdict = Verdict::Malformed;
    // PC clock minus the reference, seconds: positive when the PC (and so the clocks) run ahead
    double offset = 0;
    double delay = 0; // the round trip less the server's own time, seconds
    // the offset's error bound: half the round trip plus the server's root dispersion, seconds
    double error = 0;
    int stratum = 0;
    QString kiss; // the refusal's four-letter code ("RATE", "DENY"...), for Verdict::Kiss
    // why an answer other than a good one was dropped, in a few words ("no echo of our transmit time")
    QString reason;
};

// Judges packet as the answer to the request whose transmit timestamp was sent (at sentUsec, microseconds
// since the epoch by the PC clock) and that arrived at receivedUsec.
Answer Judge(const QByteArray& packet, uint64_t sent, int64_t sentUsec, int64_t receivedUsec);

} // namespace Sntp
