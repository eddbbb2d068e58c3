#include "DebugTrace.h"

#include <QByteArray>
#include <QtGlobal>
#include <chrono>

DebugTrace::DebugTrace(const char* environmentVariable)
{
    const QByteArray path = qgetenv(environmentVariable);
    if (!path.isEmpty())
        m_file = std::fopen(path.constData(), "a");
}

DebugTrace::~DebugTrace()
{
    if (m_file)
        std::fclose(m_file);
}

void DebugTrace::Write(const char* text)
{
    if (!m_file)
        return;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    std::fprintf(m_file, "%lld %s\n", static_cast<long long>(us), text);
    std::fflush(m_file);
}
