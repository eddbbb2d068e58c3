#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The device server's side of a Telnet connection: opens the option negotiation the way serial device
// servers commonly do, separates the client's data from its commands and records every command, both
// ways, byte for byte and decoded. Pure logic.
namespace Sim {

namespace Telnet {
constexpr unsigned char SE = 240, NOP = 241, SB = 250, WILL = 251, WONT = 252, DO = 253, DONT = 254,
                        IAC = 255;
constexpr unsigned char BINARY = 0, ECHO = 1, SGA = 3, TTYPE = 24, NAWS = 31;
constexpr unsigned char TTYPE_IS = 0, TTYPE_SEND = 1;
} // namespace Telnet

struct TelnetCommand
{
    bool outgoing = false;    // sent by us
    std::string bytes;        // as on the wire
    std::string text;         // e.g. "IAC DO ECHO"
    bool answer = false;      // incoming: answers one of our requests or offers
    std::string terminalType; // incoming "IAC SB TERMINAL-TYPE IS ... IAC SE"

    std::string hex() const; // "FF FD 01"
};

class TelnetServerCodec
{
public:
    // Longest subnegotiation body kept, as on the wire: a terminal type is at most 40 characters. A
    // longer body is cut there and what follows is data again.
    static constexpr std::size_t MaxSubnegotiation = 64;
    // IAC SB, the option, the body, IAC SE.
    static constexpr std::size_t LongestCommand = 3 + MaxSubnegotiation + 2;

    // What the server sends as soon as the client is connected: WILL ECHO, WILL SUPPRESS-GO-AHEAD,
    // DO BINARY, DO TERMINAL-TYPE and DO NAWS (the last one a client that only wants binary transmission
    // and a terminal type has to refuse).
    std::vector<TelnetCommand> opening();

    // Splits incoming bytes into data (appended to data) and commands (appended to commands, each followed
    // by what we send in reply, if anything). A subnegotiation ends at IAC SE, or unclosed at any other
    // command, which is then handled itself; a body longer than MaxSubnegotiation is cut there.
    void feed(std::string_view in, std::string& data, std::vector<TelnetCommand>& commands);

    static std::string optionName(unsigned char option);
    static std::string describe(std::string_view command);

private:
    enum class State
    {
        Data,
        Iac,
        Option,
        Sub,
        SubIac,
        CarriageReturn
    };

    struct SubBody
    {
        std::string bytes;   // with IAC IAC as one 255
        bool closed = false; // ends in IAC SE
    };
    static SubBody subBody(std::string_view command);

    TelnetCommand sendOption(unsigned char verb, unsigned char option);
    void negotiation(unsigned char verb, unsigned char option, std::vector<TelnetCommand>& commands);
    // Logs the subnegotiation in m_raw; note says how it ended when not by IAC SE.
    void subnegotiation(std::vector<TelnetCommand>& commands, const char* note);
    // The byte after an IAC (m_raw holds the IAC).
    void command(unsigned char b, std::string& data, std::vector<TelnetCommand>& commands);
    void plain(char ch, std::string& data);

    State m_state = State::Data;
    unsigned char m_verb = 0;
    std::string m_raw; // the command being collected, at most LongestCommand bytes
    std::array<bool, 256> m_askedDo{}, m_askedWill{}, m_his{}, m_ours{};
    bool m_ttypeRequested = false;
};

} // namespace Sim
