#pragma once

#include "Clock.h"
#include "Sntp.h"

#include <QByteArray>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QObject>
#include <QUdpSocket>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdint>

// An SNTP server of a test's own on 127.0.0.1, and the packets it answers with.
namespace SntpTest {

constexpr int64_t Usec = 1000000;

// The fields of an NTP packet, to build answers from.
struct Fields
{
    int leap = 0;
    int mode = 4;
    int stratum = 2;
    double rootDispersion = 0;
    QByteArray referenceId = "GPS";
    uint64_t originate = 0;
    uint64_t receive = 0;
    uint64_t transmit = 0;
    int size = Sntp::PacketSize;
};

inline QByteArray Packet(const Fields& f)
{
    QByteArray p(std::max(f.size, Sntp::PacketSize), '\0');
    auto* b = reinterpret_cast<uchar*>(p.data());
    b[0] = static_cast<uchar>((f.leap << 6) | (4 << 3) | f.mode);
    b[1] = static_cast<uchar>(f.stratum);
    b[2] = 6;    // poll
    b[3] = 0xEC; // precision
    qToBigEndian<quint32>(static_cast<quint32>(std::lround(f.rootDispersion * 65536)), b + 8);
    for (int i = 0; i < 4 && i < f.referenceId.size(); ++i)
        b[12 + i] = static_cast<uchar>(f.referenceId[i]);
    qToBigEndian<quint64>(f.receive, b + 16);
    qToBigEndian<quint64>(f.originate, b + 24);
    qToBigEndian<quint64>(f.receive, b + 32);
    qToBigEndian<quint64>(f.transmit, b + 40);
    p.truncate(f.size);
    return p;
}

inline int64_t NowUsec()
{
    return Clock::localTime().epochUsec;
}

inline uint64_t Shifted(int64_t usec, double seconds)
{
    return Sntp::ToNtp(usec + std::llround(seconds * Usec));
}

// What a server of the test's own does with each request.
enum class Behaviour
{
    Good,
    NoEcho,
    Leap3,
    KissRate,
    KissDeny,
    KissRstr,
    Mode3,
    Short,
    Long,
    SlowRoundTrip,
    Silent,
};

// An SNTP server on 127.0.0.1 with a clock of its own: the PC clock plus clockAhead seconds.
class TestServer : public QObject
{
public:
    explicit TestServer(Behaviour behaviour, double clockAhead = 0, double rootDispersion = 0)
        : m_behaviour(behaviour), m_ahead(clockAhead), m_dispersion(rootDispersion)
    {
        m_socket.bind(QHostAddress::LocalHost, 0);
        connect(&m_socket, &QUdpSocket::readyRead, this, &TestServer::Answer);
    }

    quint16 Port() const { return m_socket.localPort(); }
    // The server's clock from now on: the PC clock plus clockAhead seconds.
    void SetAhead(double clockAhead) { m_ahead = clockAhead; }
    QString Entry(const QString& host = QStringLiteral("127.0.0.1")) const
    {
        return QStringLiteral("%1:%2").arg(host).arg(Port());
    }
    int requests = 0;

private:
    void Answer()
    {
        while (m_socket.hasPendingDatagrams()) {
            const QNetworkDatagram request = m_socket.receiveDatagram();
            const int64_t arrived = NowUsec();
            const QByteArray in = request.data();
            if (in.size() < Sntp::PacketSize)
                continue;
            ++requests;
            if (m_behaviour == Behaviour::Silent)
                continue;
            Fields f;
            f.originate = qFromBigEndian<quint64>(in.constData() + 40);
            f.rootDispersion = m_dispersion;
            f.receive = Shifted(arrived, m_ahead);
            f.transmit = Shifted(NowUsec(), m_ahead);
            switch (m_behaviour) {
            case Behaviour::NoEcho:
                f.originate ^= 1ULL << 40;
                break;
            case Behaviour::Leap3:
                f.leap = 3;
                break;
            case Behaviour::KissRate:
            case Behaviour::KissDeny:
            case Behaviour::KissRstr:
                // as ntpd sends them: leap indicator 3, stratum 0, the code where the reference id goes
                f.leap = 3;
                f.stratum = 0;
                f.referenceId = m_behaviour == Behaviour::KissRate   ? "RATE"
                                : m_behaviour == Behaviour::KissDeny ? "DENY"
                                                                     : "RSTR";
                break;
            case Behaviour::Mode3:
                f.mode = 3;
                break;
            case Behaviour::Short:
                f.size = 20;
                break;
            case Behaviour::Long:
                f.size = 1000;
                break;
            case Behaviour::SlowRoundTrip:
                // sent 10 s before it came: the round trip computes to 10 s and some
                f.transmit = Shifted(arrived, m_ahead - 10);
                break;
            default:
                break;
            }
            m_socket.writeDatagram(Packet(f), request.senderAddress(), request.senderPort());
        }
    }

    QUdpSocket m_socket;
    Behaviour m_behaviour;
    double m_ahead;
    double m_dispersion;
};

} // namespace SntpTest
