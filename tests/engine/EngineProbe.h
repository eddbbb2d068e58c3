#pragma once

#include "CorvaneClockEngine.h"

// The engine's own components and event handlers for tests, which drive them as their events would;
// what the engine shows is read through its public snapshot (TCorvaneClockEngine::FrameState).
struct EngineProbe
{
    TCorvaneClockEngine& e;

    LinkPort* SerialPort() const { return e.SerialPort; }
    TTimer* SetClockTimer() const { return e.SetClockTimer; }
    TTimer* CharSendTimer() const { return e.CharSendTimer; }
    TTimer* SerialPortConnect() const { return e.SerialPortConnect; }
    TTimer* SerialPortDisconnect() const { return e.SerialPortDisconnect; }
    TTimer* ClockSyncTimer() const { return e.ClockSyncTimer; }
    TSntpClient* TimeServers() const { return e.TimeServers; }
    void TimeServersMeasured(const TClockOffset& offset) { e.TimeServersMeasured(offset); }
    void TimeServersDropped() { e.TimeServersDropped(); }

    void SerialPortWsDisconnect(QObject* sender) { e.SerialPortWsDisconnect(sender); }
    void SerialPortDisconnectTimer(QObject* sender) { e.SerialPortDisconnectTimer(sender); }
    void AppException(QObject* sender, const QString& message) { e.AppException(sender, message); }
};

inline EngineProbe Probe(TCorvaneClockEngine& engine)
{
    return {engine};
}
