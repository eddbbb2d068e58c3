#include "FrameDecoder.h"

namespace Sim {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int twoDigits(const std::string& s, std::size_t at)
{
    return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

// What the character at this 0-based position of a frame must be.
bool fits(std::size_t position, char c)
{
    if (position >= 1 && position <= 6)
        return isDigit(c);
    return c == '0'; // positions 7 to 9: the trailing "000"
}

} // namespace

std::string DecodedFrame::displayText() const
{
    if (text.size() != kFrameLength)
        return {};
    return text.substr(1, 2) + ":" + text.substr(3, 2) + ":" + text.substr(5, 2);
}

void FrameDecoder::feed(std::string_view bytes, double timeMs, DecodeResult& out, int client)
{
    for (char c : bytes)
        feedByte(c, timeMs, client, out);
}

void FrameDecoder::finish(DecodeResult& out)
{
    if (!m_text.empty())
        cut(out);
}

void FrameDecoder::start(char c, double timeMs, int client)
{
    m_text.assign(1, c);
    m_times.assign(1, timeMs);
    m_client = client;
    m_mixed = false;
}

void FrameDecoder::cut(DecodeResult& out)
{
    ++out.partial;
    if (m_mixed)
        out.mixed += static_cast<int>(m_text.size());
    m_text.clear();
    m_times.clear();
}

void FrameDecoder::feedByte(char c, double timeMs, int client, DecodeResult& out)
{
    if (m_text.empty()) {
        if (c == 'X')
            start(c, timeMs, client);
        else
            ++out.stray;
        return;
    }
    if (c == 'X') {
        // A new frame begins before the last one was whole: resynchronise on it.
        cut(out);
        start(c, timeMs, client);
        return;
    }
    if (!fits(m_text.size(), c)) {
        cut(out);
        ++out.stray;
        return;
    }
    m_text.push_back(c);
    m_times.push_back(timeMs);
    if (client != m_client)
        m_mixed = true;
    if (m_text.size() < kFrameLength)
        return;

    DecodedFrame f;
    f.text = m_text;
    f.firstMs = m_times.front();
    f.lastMs = m_times.back();
    for (std::size_t i = 1; i < m_times.size(); ++i)
        f.gapsMs.push_back(m_times[i] - m_times[i - 1]);
    f.hour = twoDigits(m_text, 1);
    f.minute = twoDigits(m_text, 3);
    f.second = twoDigits(m_text, 5);
    f.validTime = f.hour <= 23 && f.minute <= 59 && f.second <= 59;
    f.mixed = m_mixed;
    if (m_mixed)
        out.mixed += static_cast<int>(kFrameLength);
    out.frames.push_back(std::move(f));
    m_text.clear();
    m_times.clear();
}

} // namespace Sim
