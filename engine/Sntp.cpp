#include "Sntp.h"

#include <cmath>

namespace Sntp {

namespace {

// 1900-01-01 to 1970-01-01
constexpr int64_t UnixToNtpSeconds = 2208988800LL;
constexpr double TwoTo32 = 4294967296.0;

uint64_t ReadBig(const QByteArray& bytes, int at, int size)
{
    uint64_t v = 0;
    for (int i = 0; i < size; ++i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

void WriteBig(QByteArray& bytes, int at, uint64_t v)
{
    for (int i = 7; i >= 0; --i) {
        bytes[at + i] = static_cast<char>(v & 0xFF);
        v >>= 8;
    }
}

// b - a in seconds; the difference taken modulo 2^64 keeps it right across an era's end
double Seconds(uint64_t a, uint64_t b)
{
    return static_cast<double>(static_cast<int64_t>(b - a)) / TwoTo32;
}

QString KissCode(const QByteArray& packet)
{
    QString code;
    for (int i = 12; i < 16; ++i) {
        const auto c = static_cast<unsigned char>(packet[i]);
        if (c == 0)
            break;
        code += (c >= 0x20 && c < 0x7F) ? QChar(c) : QChar('?');
    }
    return code;
}

QString RoundTrip(double delay)
{
    return QStringLiteral("round trip of %1 s").arg(delay, 0, 'f', std::fabs(delay) < 1 ? 3 : 1);
}

} // namespace

uint64_t ToNtp(int64_t epochUsec)
{
    // floor division, so that moments before the epoch keep a fraction in [0, 1)
    int64_t seconds = epochUsec / 1000000;
    int64_t usec = epochUsec % 1000000;
    if (usec < 0) {
        usec += 1000000;
        --seconds;
    }
    const auto ntpSeconds = static_cast<uint64_t>(seconds + UnixToNtpSeconds) & 0xFFFFFFFFu;
    const uint64_t fraction = (static_cast<uint64_t>(usec) << 32) / 1000000;
    return (ntpSeconds << 32) | fraction;
}

int64_t FromNtp(uint64_t ntp)
{
    // RFC 4330's rule: with the top bit clear the seconds are in the era that starts in 2036
    int64_t seconds = static_cast<int64_t>(ntp >> 32);
    if ((seconds & 0x80000000LL) == 0)
        seconds += 1LL << 32;
    // rounded to the nearest microsecond, so that FromNtp(ToNtp(t)) == t
    const auto usec = static_cast<int64_t>(((ntp & 0xFFFFFFFFu) * 1000000 + (1ULL << 31)) >> 32);
    return (seconds - UnixToNtpSeconds) * 1000000 + usec;
}

QByteArray Request(uint64_t transmit)
{
    QByteArray packet(PacketSize, '\0');
    packet[0] = static_cast<char>((0 << 6) | (4 << 3) | 3); // LI 0, version 4, mode 3 (client)
    WriteBig(packet, 40, transmit);
    return packet;
}

Answer Judge(const QByteArray& packet, uint64_t sent, int64_t sentUsec, int64_t receivedUsec)
{
    Answer a;
    const int size = static_cast<int>(packet.size());
    if (size < PacketSize || size > MaxAnswerSize) {
        a.verdict = Verdict::Malformed;
        a.reason = QStringLiteral("%1 bytes, not an NTP packet").arg(size);
        return a;
    }
    const auto first = static_cast<unsigned char>(packet[0]);
    const int leap = first >> 6;
    const int mode = first & 7;
    a.stratum = static_cast<unsigned char>(packet[1]);
    if (mode != 4) {
        a.verdict = Verdict::NotAnAnswer;
        a.reason = QStringLiteral("mode %1, not a server's answer").arg(mode);
        return a;
    }
    if (ReadBig(packet, 24, 8) != sent) {
        a.verdict = Verdict::NoEcho;
        a.reason = QStringLiteral("no echo of our transmit time");
        return a;
    }
    // before the leap indicator: a refusal often comes with LI 3, and its code must not be missed
    if (a.stratum == 0) {
        a.verdict = Verdict::Kiss;
        a.kiss = KissCode(packet);
        a.reason = QStringLiteral("refused (kiss-o'-death %1)").arg(a.kiss);
        return a;
    }
    if (leap == 3) {
        a.verdict = Verdict::Unsynchronised;
        a.reason = QStringLiteral("leap indicator 3: the server is not synchronised");
        return a;
    }
    if (a.stratum >= 16) {
        a.verdict = Verdict::BadStratum;
        a.reason = QStringLiteral("stratum %1").arg(a.stratum);
        return a;
    }

    const uint64_t t1 = ToNtp(sentUsec);
    const uint64_t t2 = ReadBig(packet, 32, 8);
    const uint64_t t3 = ReadBig(packet, 40, 8);
    const uint64_t t4 = ToNtp(receivedUsec);
    const double rootDispersion = static_cast<double>(ReadBig(packet, 8, 4)) / 65536.0;
    a.delay = Seconds(t1, t4) - Seconds(t2, t3);
    // NTP's theta is the reference minus the PC clock: the offset here is the other way round
    a.offset = -(Seconds(t1, t2) + Seconds(t4, t3)) / 2;
    a.error = a.delay / 2 + rootDispersion;
    if (a.delay < 0 || a.delay > MaxDelaySeconds) {
        a.verdict = Verdict::BadDelay;
        a.reason = RoundTrip(a.delay);
        return a;
    }
    a.verdict = Verdict::Good;
    return a;
}

} // namespace Sntp
