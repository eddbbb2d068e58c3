#pragma once

#include <cstdio>

// Debug traces for measurements and end-to-end tests: a file named by an environment variable, one
// line per event, each starting with the wall-clock time in microseconds since the epoch. Off (and
// costing one pointer test) unless the variable is set.
class DebugTrace
{
public:
    explicit DebugTrace(const char* environmentVariable);
    ~DebugTrace();
    DebugTrace(const DebugTrace&) = delete;
    DebugTrace& operator=(const DebugTrace&) = delete;

    bool On() const { return m_file != nullptr; }
    // Writes "<microseconds> <text>\n" and flushes.
    void Write(const char* text = "");

private:
    std::FILE* m_file = nullptr;
};
