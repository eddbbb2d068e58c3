#pragma once

#include "ProgramProcess.h"
#include "SimProcess.h"

#include <QJsonObject>
#include <QStringList>

// A raw TCP device server of the simulator on 127.0.0.1, with any further options of the simulator,
// and settings that point the program at it.
inline void StartRawServer(SimProcess& sim, Program& program, const QStringList& more = {})
{
    sim.start(QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--headless")} +
              more);
    const int port = sim.port();
    QVERIFY(port > 0);
    program.writeSettings(
        QStringLiteral("Mode=1\r\nIP=127.0.0.1\r\nSocket=%1\r\nRaw=1\r\n").arg(port).toLatin1());
}

// A device server that refuses every connection, and settings that point the program at it.
inline void StartRefusingServer(SimProcess& sim, Program& program)
{
    StartRawServer(sim, program, {QStringLiteral("--refuse")});
}

// A second of the simulator's report that brought six whole frames of its own time and nothing else.
inline bool WholeCurrentSecond(const QJsonObject& s)
{
    return s.value(QStringLiteral("frames")).toInt() == 6 &&
           s.value(QStringLiteral("partial")).toInt() == 0 && s.value(QStringLiteral("stray")).toInt() == 0 &&
           s.value(QStringLiteral("invalid")).toInt() == 0 &&
           s.value(QStringLiteral("frame_minus_local_s")).toDouble(99) == 0;
}
