#include "LineMonitor.h"

#include <algorithm>
#include <cmath>

namespace Sim {

namespace {

long long secondOf(double localMs)
{
    return static_cast<long long>(std::floor(localMs / 1000.0));
}

int wrapDay(int seconds)
{
    // Into [-12 h, +12 h): a clock one second behind across midnight is -1, not +86399.
    seconds %= 86400;
    if (seconds < -43200)
        seconds += 86400;
    if (seconds >= 43200)
        seconds -= 86400;
    return seconds;
}

} // namespace

IntervalStats IntervalStats::of(std::vector<double> values)
{
    IntervalStats s;
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    s.n = static_cast<int>(n);
    s.min = values.front();
    s.max = values.back();
    s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
    // Nearest rank.
    const auto rank = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(n)));
    s.p99 = values[std::max<std::size_t>(rank, 1) - 1];
    return s;
}

int SecondReport::localSecondOfDay() const
{
    const long long d = localSecond % 86400;
    return static_cast<int>(d < 0 ? d + 86400 : d);
}

LineMonitor::LineMonitor(double startLocalMs)
{
    openSecond(secondOf(startLocalMs));
}

void LineMonitor::openSecond(long long localSecond)
{
    m_current = SecondReport{};
    m_current.index = m_nextIndex++;
    m_current.localSecond = localSecond;
    m_current.connected = m_clients > 0;
    m_current.clients = m_clients;
    m_gaps.clear();
}

void LineMonitor::rollTo(double localMs)
{
    const long long target = secondOf(localMs);
    while (m_current.localSecond < target) {
        m_current.intervals = IntervalStats::of(m_gaps);
        m_current.intervalsMs = m_gaps;
        m_closed.push_back(m_current);
        openSecond(m_current.localSecond + 1);
    }
}

void LineMonitor::lineOpened(double localMs)
{
    rollTo(localMs);
    ++m_clients;
    m_current.connected = true;
    m_current.clients = std::max(m_current.clients, m_clients);
}

void LineMonitor::lineClosed(double localMs)
{
    rollTo(localMs);
    m_clients = std::max(m_clients - 1, 0);
    if (m_clients > 0)
        return;
    DecodeResult r;
    m_decoder.finish(r);
    add(r);
}

void LineMonitor::feed(std::string_view bytes, double localMs, int client)
{
    rollTo(localMs);
    m_current.bytes += static_cast<long long>(bytes.size());
    m_totals.bytes += static_cast<long long>(bytes.size());
    DecodeResult r;
    m_decoder.feed(bytes, localMs, r, client);
    m_lastFrames.clear();
    for (const auto& f : r.frames)
        if (f.validTime)
            m_lastFrames.push_back(f);
    add(r);
}

void LineMonitor::add(const DecodeResult& r)
{
    m_current.partial += r.partial;
    m_current.stray += r.stray;
    m_current.mixed += r.mixed;
    m_totals.partial += r.partial;
    m_totals.stray += r.stray;
    m_totals.mixed += r.mixed;
    const double secondStart = static_cast<double>(m_current.localSecond) * 1000.0;
    for (const auto& f : r.frames) {
        ++m_current.frames;
        ++m_totals.frames;
        m_gaps.insert(m_gaps.end(), f.gapsMs.begin(), f.gapsMs.end());
        if (m_current.firstFrame.empty()) {
            m_current.firstFrame = f.text;
            m_current.firstCharMs = f.firstMs - secondStart;
        }
        if (!f.validTime) {
            ++m_current.invalid;
            ++m_totals.invalid;
            continue;
        }
        const std::string shown = f.displayText();
        if (!m_current.shownTime) {
            m_current.shownTime = shown;
            m_current.frameMinusLocalS = wrapDay(f.secondsOfDay() - m_current.localSecondOfDay());
        }
        if (std::find(m_current.times.begin(), m_current.times.end(), shown) == m_current.times.end())
            m_current.times.push_back(shown);
    }
}

std::vector<SecondReport> LineMonitor::advanceTo(double localMs)
{
    rollTo(localMs);
    std::vector<SecondReport> out;
    out.swap(m_closed);
    return out;
}

} // namespace Sim
