#pragma once

#include <array>
#include <cstddef>
#include <functional>

struct telnet_t;
union telnet_event_t;

// The Telnet side of a link that only sends: answers the server's option negotiation (never opens one),
// drops whatever data comes in, and encodes outgoing bytes for the wire.
class TelnetSession
{
public:
    // Bytes that have to go to the server (negotiation answers).
    using Sink = std::function<void(const char* data, size_t size)>;

    explicit TelnetSession(Sink sink);
    ~TelnetSession();
    TelnetSession(const TelnetSession&) = delete;
    TelnetSession& operator=(const TelnetSession&) = delete;

    // Processes bytes from the server; the data in them is dropped.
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
    static void Event(telnet_t* telnet, telnet_event_t* ev, void* self);
    void OnEvent(telnet_event_t* ev);

    Sink m_sink;
    telnet_t* m_telnet = nullptr;
    // Option states (RFC 1143 without the WANT states: this side never asks, so it only answers).
    std::array<bool, 256> m_us{};
    std::array<bool, 256> m_him{};
};
