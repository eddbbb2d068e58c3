#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Turns the byte stream a console clock receives into time frames: "X", hour, minute and second as two
// digits each, "000". Pure logic: the caller passes the receive time of every chunk of bytes and which
// client sent it, since a device server that shares its line merges several clients' bytes onto it.
namespace Sim {

constexpr std::size_t kFrameLength = 10;

struct DecodedFrame
{
    std::string text;           // the ten characters as received
    double firstMs = 0;         // receive time of the "X"
    double lastMs = 0;          // receive time of the last character
    std::vector<double> gapsMs; // the nine intervals between its characters
    bool validTime = false;     // hh 00-23, mm 00-59, ss 00-59
    bool mixed = false;         // holds characters from more than one client
    int hour = 0;
    int minute = 0;
    int second = 0;

    int secondsOfDay() const { return hour * 3600 + minute * 60 + second; }
    // "hh:mm:ss", as a console clock shows it.
    std::string displayText() const;
};

struct DecodeResult
{
    std::vector<DecodedFrame> frames; // whole frames, valid time or not
    int partial = 0;                  // frames cut short by an "X" or a wrong character
    int stray = 0;                    // bytes outside any frame
    int mixed = 0; // characters of frames, whole or cut short, that hold characters from more than one
                   // client (the character that cuts a frame short is not one of its own)
};

class FrameDecoder
{
public:
    // Bytes that arrived together at timeMs from one client; results are appended to out.
    void feed(std::string_view bytes, double timeMs, DecodeResult& out, int client = 0);
    // The line went away: a frame in progress counts as partial.
    void finish(DecodeResult& out);
    // Characters of a frame in progress.
    std::size_t pending() const { return m_text.size(); }

private:
    void feedByte(char c, double timeMs, int client, DecodeResult& out);
    void start(char c, double timeMs, int client);
    // The frame in progress ends short.
    void cut(DecodeResult& out);

    std::string m_text;
    std::vector<double> m_times;
    int m_client = 0; // who sent the "X"
    bool m_mixed = false;
};

} // namespace Sim
