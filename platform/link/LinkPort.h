#pragma once

#include "ExitProcs.h"

#include <QObject>
#include <QString>

enum TDeviceLayer
{
    dlWin32,
    dlWinsock
};

// What the main window needs of its link component: configuration, open state, a single-character
// write, output discard, and the connect/disconnect/error events, all on the UI thread.
// TApdWinsockPort is the real one; tests put a recording fake behind the same interface.
class LinkPort : public QObject
{
    Q_OBJECT
public:
    explicit LinkPort(QObject* parent = nullptr) : QObject(parent) {}
    ~LinkPort() override = default;

    // Configuration, applied at the next open.
    TDeviceLayer DeviceLayer() const { return m_deviceLayer; }
    void SetDeviceLayer(TDeviceLayer layer) { m_deviceLayer = layer; }
    int ComNumber() const { return m_comNumber; }
    void SetComNumber(int n) { m_comNumber = n; }
    int Baud() const { return m_baud; }
    void SetBaud(int baud) { m_baud = baud; }
    QString WsAddress() const { return m_wsAddress; }
    void SetWsAddress(const QString& address) { m_wsAddress = address.trimmed(); }
    QString WsPort() const { return m_wsPort; }
    void SetWsPort(const QString& port) { m_wsPort = port.trimmed(); }
    bool WsTelnet() const { return m_wsTelnet; }
    void SetWsTelnet(bool on) { m_wsTelnet = on; }
    bool DTR() const { return m_dtr; }
    virtual void SetDTR(bool on) { m_dtr = on; }
    bool RTS() const { return m_rts; }
    virtual void SetRTS(bool on) { m_rts = on; }

    // True from a successful open (or a started TCP connect) until the close has completed.
    virtual bool Open() const = 0;
    // Opening: a serial open completes or raises; a network open returns at once and reports later.
    // Closing: completes before returning, except when asked for from inside one of the port's own event
    // deliveries, when it completes shortly after; OnWsDisconnect fires as part of the close for a
    // connection that was up.
    virtual void SetOpen(bool open) = 0;
    // Hands one byte to the output buffer; raises EApdException when it has no room or the device fails.
    virtual void PutChar(char c) = 0;
    virtual void FlushOutBuffer() = 0;

    // Waits the given number of 55 ms ticks of the system clock while the event loop keeps running.
    // Returns early when the application is told to quit (and from then on returns at once).
    virtual void DelayTicks(int ticks);

signals:
    void OnWsConnect();
    void OnWsDisconnect();
    void OnWsError(int errCode);

private:
    TDeviceLayer m_deviceLayer = dlWin32;
    int m_comNumber = 0;
    int m_baud = 9600;
    QString m_wsAddress;
    QString m_wsPort;
    bool m_wsTelnet = true;
    bool m_dtr = true;
    bool m_rts = true;
};
