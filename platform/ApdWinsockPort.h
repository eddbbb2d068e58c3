#pragma once

#include "LinkPort.h"

// The link component: a serial port (dlWin32) or a TCP client to a serial device server (dlWinsock),
// raw or Telnet.
class TApdWinsockPort : public LinkPort
{
    Q_OBJECT
public:
    explicit TApdWinsockPort(QObject* parent = nullptr);
    ~TApdWinsockPort() override;

    bool Open() const override;
    void SetOpen(bool open) override;
    void PutChar(char c) override;
    void FlushOutBuffer() override;
};
