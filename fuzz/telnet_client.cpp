// The program's Telnet side against whatever a server may send: the same answers however the bytes are
// split into reads, answers bounded by what came in, well formed, and only the accepted options ever on.
#include "FuzzCheck.h"
#include "TelnetSession.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

constexpr unsigned char IAC = 255, SB = 250, SE = 240, WILL = 251, WONT = 252, DO = 253, DONT = 254;
constexpr unsigned char TTYPE = 24;

struct Client
{
    std::string answers;
    TelnetSession session{[this](const char* data, size_t size) { answers.append(data, size); }};
};

bool OnForUs(int opt)
{
    return opt == 0 || opt == TTYPE;
}

bool OnForServer(int opt)
{
    return opt == 0 || opt == 1 || opt == 3;
}

// Every answer is a negotiation verb, or the terminal type "vt100"; DO and WILL only for what is accepted.
void CheckWellFormed(const std::string& a)
{
    const std::string ttypeIs = std::string("\xFF\xFA\x18\x00vt100\xFF\xF0", 11);
    size_t i = 0;
    while (i < a.size()) {
        if (a.compare(i, ttypeIs.size(), ttypeIs) == 0) {
            i += ttypeIs.size();
            continue;
        }
        FUZZ_CHECK(i + 3 <= a.size(), "answer cut short");
        FUZZ_CHECK(static_cast<unsigned char>(a[i]) == IAC, "answer without IAC");
        const auto verb = static_cast<unsigned char>(a[i + 1]);
        const auto opt = static_cast<unsigned char>(a[i + 2]);
        FUZZ_CHECK(verb >= WILL && verb <= DONT, "answer that is not a negotiation");
        FUZZ_CHECK(verb != DO || OnForServer(opt), "DO for an option that is refused");
        FUZZ_CHECK(verb != WILL || OnForUs(opt), "WILL for an option that is refused");
        i += 3;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* in = reinterpret_cast<const char*>(data);

    Client whole;
    whole.session.Receive(in, size);

    Client bytes;
    for (size_t i = 0; i < size; ++i)
        bytes.session.Receive(in + i, 1);

    // reads of 1 to 8 bytes, their lengths taken from the input itself
    Client chunks;
    for (size_t i = 0; i < size;) {
        const size_t n = std::min<size_t>(size - i, (data[i] & 7u) + 1);
        chunks.session.Receive(in + i, n);
        i += n;
    }

    FUZZ_CHECK(whole.answers == bytes.answers, "answers depend on how the bytes are split");
    FUZZ_CHECK(whole.answers == chunks.answers, "answers depend on how the bytes are split");
    // the longest answer (the terminal type, 11 bytes) follows a request of at least 6
    FUZZ_CHECK(whole.answers.size() <= 2 * size, "answers out of proportion to the input");
    CheckWellFormed(whole.answers);
    for (int opt = 0; opt < 256; ++opt) {
        const auto o = static_cast<unsigned char>(opt);
        FUZZ_CHECK(!whole.session.UsEnabled(o) || OnForUs(opt), "an option on that was never accepted");
        FUZZ_CHECK(!whole.session.HimEnabled(o) || OnForServer(opt), "an option on that was never accepted");
        FUZZ_CHECK(whole.session.UsEnabled(o) == bytes.session.UsEnabled(o) &&
                       whole.session.HimEnabled(o) == bytes.session.HimEnabled(o) &&
                       whole.session.UsEnabled(o) == chunks.session.UsEnabled(o) &&
                       whole.session.HimEnabled(o) == chunks.session.HimEnabled(o),
                   "option states depend on how the bytes are split");
    }
    return 0;
}
