// The simulator's Telnet server codec against whatever a client may send: the same data and commands
// however the bytes are split, every command logged as the bytes it was on the wire, no command longer
// than the codec keeps, and replies bounded by what came in.
#include "FuzzCheck.h"
#include "TelnetServerCodec.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Server
{
    Sim::TelnetServerCodec codec;
    std::string data;
    std::vector<Sim::TelnetCommand> commands;
    Server() { codec.opening(); }
};

bool Same(const Sim::TelnetCommand& a, const Sim::TelnetCommand& b)
{
    return a.outgoing == b.outgoing && a.bytes == b.bytes && a.text == b.text && a.answer == b.answer &&
           a.terminalType == b.terminalType;
}

void CheckSame(const Server& a, const Server& b)
{
    FUZZ_CHECK(a.data == b.data, "data depends on how the bytes are split");
    FUZZ_CHECK(a.commands.size() == b.commands.size(), "commands depend on how the bytes are split");
    for (size_t i = 0; i < a.commands.size(); ++i)
        FUZZ_CHECK(Same(a.commands[i], b.commands[i]), "commands depend on how the bytes are split");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(data), size);

    Server whole;
    whole.codec.feed(in, whole.data, whole.commands);

    Server bytes;
    for (size_t i = 0; i < size; ++i)
        bytes.codec.feed(in.substr(i, 1), bytes.data, bytes.commands);

    Server chunks;
    for (size_t i = 0; i < size;) {
        const size_t n = std::min<size_t>(size - i, (data[i] & 15u) + 1);
        chunks.codec.feed(in.substr(i, n), chunks.data, chunks.commands);
        i += n;
    }

    CheckSame(whole, bytes);
    CheckSame(whole, chunks);

    // each command from the client is the bytes it was, found in the input in order, none overlapping
    size_t pos = 0, incoming = 0, outgoing = 0;
    for (const Sim::TelnetCommand& c : whole.commands) {
        if (c.outgoing) {
            outgoing += c.bytes.size();
            continue;
        }
        FUZZ_CHECK(c.bytes.size() >= 2 && static_cast<unsigned char>(c.bytes[0]) == Sim::Telnet::IAC,
                   "a command that does not begin with IAC");
        FUZZ_CHECK(c.bytes.size() <= Sim::TelnetServerCodec::LongestCommand, "a command longer than kept");
        const size_t at = in.find(c.bytes, pos);
        FUZZ_CHECK(at != std::string_view::npos, "a command logged other than it was on the wire");
        pos = at + c.bytes.size();
        incoming += c.bytes.size();
        FUZZ_CHECK(!c.text.empty(), "a command without its text");
    }
    FUZZ_CHECK(whole.data.size() + incoming <= size, "more data and commands than came in");
    // a reply is one three-byte command per command, and one terminal-type request
    FUZZ_CHECK(outgoing <= size + 6, "replies out of proportion to the input");
    return 0;
}
