#pragma once

#include <QHostAddress>
#include <QString>

// Where the monitoring server listens: "ADDRESS:PORT" as the settings and the command line give it.
namespace Monitor {

struct ListenAddress
{
    QHostAddress address;
    quint16 port = 0;
    QString problem; // why the text is no listening address; empty when it is one

    bool ok() const { return problem.isEmpty(); }
    // "127.0.0.1:8470", "[::1]:8470"
    QString Text() const;
};

// "127.0.0.1:8470", "[::1]:8470", "0.0.0.0:8470", "localhost:8470"; a port alone ("8470" or ":8470")
// listens on the loopback address, so a wider one is used only when it is written out. Host names
// other than "localhost" are refused: they could name an address of another machine. Port 0 lets the
// system choose a free one.
ListenAddress ParseListenAddress(const QString& text);

} // namespace Monitor
