#pragma once

#include <array>
#include <cstddef>
#include <functional>

// The Telnet side of a link that only sends: answers the server's option negotiation (never opens one),
// drops whatever data comes in, and encodes outgoing bytes for the wire.
//
// The parser is our own and knows only what such a client needs: a subnegotiation is looked at only for
// the terminal type once that option was agreed, and only when it is closed by IAC SE; any other is
// skipped byte by byte without being kept, so nothing a server sends (compression, MSSP, endless
// subnegotiations) makes this side decode, store or answer more than the request itself.
class TelnetSession
{
public:
    // Bytes that have to go to the server (negotiation answers).
    using Sink = std::function<void(const char* data, size_t size)>;

    explicit TelnetSession(Sink sink);
    TelnetSession(const TelnetSession&) = delete;
    TelnetSession& operator=(const TelnetSession&) = delete;

    // Processes bytes from the server; the data in them is dropped. The answers of one call are handed
    // to the sink before it returns, at most two bytes per byte received.
    void Receive(const char* data, size_t size);

    // Encodes one outgoing byte into out (two bytes at most): 0xFF doubled, a carriage return not followed
    // by a line feed in the same write as CR NUL unless binary transmission was agreed. next is the byte
    // that follows in the same write, or -1.
    int Encode(unsigned char byte, int next, char* out) const
    {
        out[0] = static_cast<char>(byte);
        if (byte == 0xFF) {
            out[1] = static_cast<char>(0xFF);
            return 2;
        }
        if (byte == '\r' && next != '\n' && !m_us[OptBinary]) {
            out[1] = '\0';
            return 2;
        }
        return 1;
    }

    // Whether the option is on for our side / the server's side.
    bool UsEnabled(unsigned char opt) const { return m_us[opt]; }
    bool HimEnabled(unsigned char opt) const { return m_him[opt]; }

    static constexpr unsigned char OptBinary = 0;

private:
    enum class State
    {
        Data,
        Iac,
        Verb,
        SubOption,
        Sub,
        SubIac
    };

    void Command(unsigned char byte);
    void Negotiate(unsigned char verb, unsigned char opt);
    void SubnegotiationDone();
    void Send(unsigned char verb, unsigned char opt);

    Sink m_sink;
    State m_state = State::Data;
    unsigned char m_verb = 0;
    // the subnegotiation under way: its option and its first body byte (-1 before one); nothing else of
    // it is kept
    unsigned char m_subOption = 0;
    int m_subFirst = -1;
    // Option states (RFC 1143 without the WANT states: this side never asks, so it only answers).
    std::array<bool, 256> m_us{};
    std::array<bool, 256> m_him{};
};
