#include "SntpClient.h"

#include "Clock.h"
#include "EventGuard.h"
#include "Sntp.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkDatagram>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace {

constexpr quint16 NtpPort = 123;
constexpr int FirstPollMs = 1000;
constexpr int AnswerTimeoutMs = 2000;
constexpr int BurstIntervalSeconds = 2;
constexpr int GoodAnswersInBurst = 4;
// a server that does not answer is not asked every few seconds for ever
constexpr int MaxPollsInBurst = 8;
constexpr int SteadyIntervalSeconds = 64;
constexpr int MaxIntervalSeconds = 1024;
constexpr int IntervalsKept = 5;
constexpr double AgreementMargin = 0.1;

struct Entry
{
    QString host;
    quint16 port = NtpPort;
};

bool ValidPort(const QString& text, quint16* port)
{
    if (text.isEmpty() || text.size() > 5)
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    const int n = text.toInt();
    if (n < 1 || n > 65535)
        return false;
    *port = static_cast<quint16>(n);
    return true;
}

bool ValidHost(const QString& host)
{
    if (host.isEmpty())
        return false;
    for (const QChar c : host)
        if (!c.isLetterOrNumber() && c != QLatin1Char('-') && c != QLatin1Char('.') && c != QLatin1Char('_'))
            return false;
    return true;
}

bool IsV6(const QString& text)
{
    QHostAddress a;
    return a.setAddress(text) && a.protocol() == QAbstractSocket::IPv6Protocol;
}

std::optional<Entry> ParseEntry(const QString& entry)
{
    Entry e;
    if (entry.startsWith(QLatin1Char('['))) {
        const qsizetype close = entry.indexOf(QLatin1Char(']'));
        if (close < 0)
            return std::nullopt;
        e.host = entry.mid(1, close - 1);
        const QString rest = entry.mid(close + 1);
        if (!IsV6(e.host))
            return std::nullopt;
        if (rest.isEmpty())
            return e;
        if (!rest.startsWith(QLatin1Char(':')) || !ValidPort(rest.mid(1), &e.port))
            return std::nullopt;
        return e;
    }
    const qsizetype colons = entry.count(QLatin1Char(':'));
    if (colons > 1) {
        // an IPv6 address without a port: with one, it needs its brackets
        if (!IsV6(entry))
            return std::nullopt;
        e.host = entry;
        return e;
    }
    if (colons == 1) {
        const qsizetype colon = entry.indexOf(QLatin1Char(':'));
        e.host = entry.left(colon);
        if (!ValidPort(entry.mid(colon + 1), &e.port))
            return std::nullopt;
    } else {
        e.host = entry;
    }
    if (!ValidHost(e.host))
        return std::nullopt;
    return e;
}

struct Reading
{
    const QString* server;
    double offset;
    double error;
};

// The middle of readings sorted by offset, and its error bound: the nearest reading's, widened by the
// distance to it (for an even count the middle lies between two readings).
std::pair<double, double> Middle(const std::vector<Reading>& r)
{
    const size_t n = r.size();
    if (n % 2 == 1)
        return {r[n / 2].offset, r[n / 2].error};
    const Reading& a = r[n / 2 - 1];
    const Reading& b = r[n / 2];
    const double m = (a.offset + b.offset) / 2;
    return {m, std::min(a.error, b.error) + (b.offset - a.offset) / 2};
}

// The nearest reading to m; of two as near (within a microsecond), the one with the smaller error.
const Reading& Nearest(const std::vector<Reading>& r, double m)
{
    const Reading* best = &r.front();
    for (const Reading& x : r) {
        const double d = std::fabs(x.offset - m), bestD = std::fabs(best->offset - m);
        if (d < bestD - 1e-6 || (d <= bestD + 1e-6 && x.error < best->error))
            best = &x;
    }
    return *best;
}

TClockOffset Combine(std::vector<Reading> r)
{
    TClockOffset out;
    out.answering = static_cast<int>(r.size());
    if (r.empty())
        return out;
    out.measured = true;
    std::sort(r.begin(), r.end(), [](const Reading& a, const Reading& b) { return a.offset < b.offset; });

    std::vector<Reading> agree, disagree;
    if (r.size() == 2) {
        const Reading &a = r[0], &b = r[1];
        if (b.offset - a.offset > a.error + b.error + AgreementMargin) {
            const bool aBetter = a.error <= b.error;
            agree.push_back(aBetter ? a : b);
            disagree.push_back(aBetter ? b : a);
        } else {
            agree = r;
        }
    } else {
        const auto [m, mError] = Middle(r);
        for (const Reading& x : r)
            (std::fabs(x.offset - m) > x.error + mError + AgreementMargin ? disagree : agree).push_back(x);
    }

    // the middle reading always agrees with itself, so agree is never empty
    const double m = Middle(agree).first;
    const Reading& nearest = Nearest(agree, m);
    out.offset = m;
    out.error = nearest.error + std::fabs(nearest.offset - m);
    out.server = *nearest.server;
    const Reading* farthest = nullptr;
    for (const Reading& x : disagree)
        if (!farthest || std::fabs(x.offset - m) > std::fabs(farthest->offset - m))
            farthest = &x;
    if (farthest)
        out.disagreeing = *farthest->server;
    return out;
}

} // namespace

struct TSntpClient::Private
{
    struct Server
    {
        QString host; // as configured, without the port
        quint16 port = NtpPort;
        bool literal = false; // an address: never looked up
        QList<QHostAddress> addresses;
        qsizetype addressAt = 0;
        quint64 key = 0; // what a lookup's answer finds it by
        bool lookingUp = false;
        int lookupId = -1;
        bool due = false; // a poll waits for the lookup
        QUdpSocket* socket = nullptr;
        QTimer* poll = nullptr;
        QTimer* timeout = nullptr;
        bool inFlight = false;
        uint64_t sent = 0;
        int64_t sentUsec = 0;
        int polls = 0;
        int good = 0;
        bool rated = false; // a "RATE" ends the first quick polls
        int interval = SteadyIntervalSeconds;
        bool refused = false;
        std::optional<Sntp::Answer> last;
        QElapsedTimer sinceGood;

        bool InBurst() const { return !rated && good < GoodAnswersInBurst && polls < MaxPollsInBurst; }
        const QHostAddress& Address() const { return addresses[addressAt]; }

        ~Server()
        {
            if (lookingUp && lookupId >= 0)
                QHostInfo::abortHostLookup(lookupId);
            poll->stop();
            timeout->stop();
            // later: this may run inside one of their own signals
            for (QObject* o : {static_cast<QObject*>(socket), static_cast<QObject*>(poll),
                               static_cast<QObject*>(timeout)}) {
                if (!o)
                    continue;
                QObject::disconnect(o, nullptr, nullptr, nullptr);
                o->deleteLater();
            }
        }
    };

    struct Event
    {
        bool measured;
        QString server;
        QString reason;
    };

    TSntpClient* q;
    QStringList configured;
    std::vector<std::unique_ptr<Server>> servers;
    TClockOffset offset;
    bool quick = false;
    quint64 dropped = 0;
    quint64 generation = 0;
    quint64 keys = 0;

    explicit Private(TSntpClient* owner) : q(owner) {}

    void Start()
    {
        Stop();
        offset = {};
        dropped = 0;
        for (const QString& text : configured) {
            auto s = std::make_unique<Server>();
            s->key = ++keys;
            s->poll = new QTimer;
            s->poll->setSingleShot(true);
            s->timeout = new QTimer;
            s->timeout->setSingleShot(true);
            Server* raw = s.get();
            Guard::Bind(s->poll, &QTimer::timeout, q, [this, raw] { Poll(raw); });
            Guard::Bind(s->timeout, &QTimer::timeout, q, [this, raw] { TimedOut(raw); });
            const auto entry = ParseEntry(text.trimmed());
            if (!entry) {
                // kept, never asked, so that indexes still match Servers()
                s->host = text.trimmed();
                s->refused = true;
                servers.push_back(std::move(s));
                continue;
            }
            s->host = entry->host;
            s->port = entry->port;
            QHostAddress address;
            if (address.setAddress(s->host)) {
                s->literal = true;
                s->addresses = {address};
            } else {
                Lookup(raw);
            }
            s->poll->start(FirstPollMs);
            servers.push_back(std::move(s));
        }
    }

    void Stop()
    {
        ++generation;
        servers.clear();
    }

    Server* Find(quint64 key)
    {
        for (auto& s : servers)
            if (s->key == key)
                return s.get();
        return nullptr;
    }

    void Lookup(Server* s)
    {
        // the context is the client, and the answer finds its server by key: a stopped one is gone
        s->lookingUp = true;
        const quint64 key = s->key;
        const int id = QHostInfo::lookupHost(
            s->host, q, [this, key](const QHostInfo& info) { Guard::Run(q, [&] { Looked(key, info); }); });
        if (s->lookingUp)
            s->lookupId = id;
    }

    void Looked(quint64 key, const QHostInfo& info)
    {
        Server* s = Find(key);
        if (!s || !s->lookingUp)
            return;
        s->lookingUp = false;
        s->lookupId = -1;
        s->addresses.clear();
        s->addressAt = 0;
        for (const QHostAddress& a : info.addresses())
            if (a.protocol() == QAbstractSocket::IPv4Protocol)
                s->addresses.append(a);
        for (const QHostAddress& a : info.addresses())
            if (a.protocol() == QAbstractSocket::IPv6Protocol)
                s->addresses.append(a);
        if (!s->due)
            return;
        s->due = false;
        if (s->addresses.isEmpty()) {
            const QString why =
                info.error() == QHostInfo::NoError ? QStringLiteral("no address") : info.errorString();
            Emit({Finish(s, QStringLiteral("no address for %1: %2").arg(s->host, why))});
            return;
        }
        Send(s);
    }

    void Poll(Server* s)
    {
        if (s->refused || s->inFlight)
            return;
        if (s->addresses.isEmpty()) {
            s->due = true;
            if (!s->lookingUp)
                Lookup(s);
            return;
        }
        Send(s);
    }

    bool OpenSocket(Server* s)
    {
        const bool v6 = s->Address().protocol() == QAbstractSocket::IPv6Protocol;
        if (s->socket && s->socket->state() == QAbstractSocket::BoundState &&
            (s->socket->localAddress().protocol() == QAbstractSocket::IPv6Protocol) == v6)
            return true;
        if (s->socket) {
            QObject::disconnect(s->socket, nullptr, nullptr, nullptr);
            s->socket->deleteLater();
        }
        s->socket = new QUdpSocket;
        Guard::Bind(s->socket, &QUdpSocket::readyRead, q, [this, s] { Read(s); });
        return s->socket->bind(v6 ? QHostAddress::AnyIPv6 : QHostAddress::AnyIPv4, 0);
    }

    void Send(Server* s)
    {
        if (!OpenSocket(s)) {
            Emit({Finish(s, QStringLiteral("no UDP socket: %1").arg(s->socket->errorString()))});
            return;
        }
        s->sentUsec = Clock::localTime().epochUsec;
        // the bits below a microsecond carry no time: random, they make a forged answer harder to guess
        s->sent = Sntp::ToNtp(s->sentUsec) ^ (QRandomGenerator::global()->generate() & 0xFFFu);
        const qint64 n = s->socket->writeDatagram(Sntp::Request(s->sent), s->Address(), s->port);
        if (n != Sntp::PacketSize) {
            Emit({Finish(s, QStringLiteral("cannot send to %1: %2")
                                .arg(s->Address().toString(), s->socket->errorString()))});
            return;
        }
        s->inFlight = true;
        s->timeout->start(AnswerTimeoutMs);
    }

    void Read(Server* s)
    {
        std::vector<Event> events;
        while (s->socket->hasPendingDatagrams()) {
            const QNetworkDatagram datagram = s->socket->receiveDatagram();
            const int64_t receivedUsec = Clock::localTime().epochUsec;
            if (!datagram.isValid())
                break;
            if (!s->inFlight || datagram.senderPort() != s->port ||
                !datagram.senderAddress().isEqual(s->Address(), QHostAddress::ConvertV4MappedToIPv4))
                continue; // not an answer to a request of ours: late, or from elsewhere
            const Sntp::Answer a = Sntp::Judge(datagram.data(), s->sent, s->sentUsec, receivedUsec);
            switch (a.verdict) {
            case Sntp::Verdict::Good:
                events.push_back(Finish(s, a));
                break;
            case Sntp::Verdict::Malformed:
            case Sntp::Verdict::NotAnAnswer:
            case Sntp::Verdict::NoEcho:
                // not the answer to this request: the real one may still come
                ++dropped;
                events.push_back({false, s->host, a.reason});
                break;
            default:
                events.push_back(Finish(s, a));
                break;
            }
        }
        Emit(events);
    }

    void TimedOut(Server* s)
    {
        if (!s->inFlight)
            return;
        // the next address of a name, and a new lookup once all have failed
        if (++s->addressAt >= s->addresses.size()) {
            s->addressAt = 0;
            if (!s->literal)
                s->addresses.clear();
        }
        Emit({Finish(s, QStringLiteral("no answer within %1 s").arg(AnswerTimeoutMs / 1000))});
    }

    Event Finish(Server* s, const QString& reason)
    {
        Sntp::Answer a;
        a.reason = reason;
        return Finish(s, a);
    }

    // The end of one poll: what it tells, and when the server is asked next.
    Event Finish(Server* s, const Sntp::Answer& a)
    {
        s->inFlight = false;
        s->timeout->stop();
        ++s->polls;
        bool changed = false;
        if (a.verdict == Sntp::Verdict::Good) {
            ++s->good;
            s->last = a;
            s->sinceGood.start();
            changed = true;
        } else {
            ++dropped;
            if (a.verdict == Sntp::Verdict::Kiss && a.kiss == QLatin1String("RATE")) {
                s->rated = true;
                s->interval = std::min(s->interval * 2, MaxIntervalSeconds);
            } else if (a.verdict == Sntp::Verdict::Kiss &&
                       (a.kiss == QLatin1String("DENY") || a.kiss == QLatin1String("RSTR"))) {
                s->refused = true;
            }
            if (s->last &&
                (s->refused || s->sinceGood.elapsed() > qint64(IntervalsKept) * s->interval * 1000)) {
                s->last.reset();
                changed = true;
            }
        }
        if (changed)
            Recombine();
        if (!s->refused) {
            const int ms = Quick(*s)
                               ? BurstIntervalSeconds * 1000
                               : static_cast<int>(s->interval * 1000 *
                                                  (0.9 + 0.2 * QRandomGenerator::global()->generateDouble()));
            s->poll->start(ms);
        }
        return {a.verdict == Sntp::Verdict::Good, s->host, a.reason};
    }

    // Polled at the short interval: at the start, and while the offset is being watched closely.
    bool Quick(const Server& s) const { return s.InBurst() || (quick && !s.rated); }

    void Recombine()
    {
        std::vector<Reading> readings;
        for (const auto& s : servers)
            if (s->last)
                readings.push_back({&s->host, s->last->offset, s->last->error});
        offset = Combine(std::move(readings));
    }

    // Signals go out last, when nothing is left to do: a receiver may stop, restart or delete the client.
    void Emit(const std::vector<Event>& events)
    {
        QPointer<TSntpClient> alive(q);
        const quint64 g = generation;
        for (const Event& e : events) {
            if (!alive || generation != g)
                return;
            if (e.measured)
                emit q->Measured(offset);
            else
                emit q->Dropped(e.server, e.reason);
        }
    }
};

TSntpClient::TSntpClient(QObject* parent) : QObject(parent), d(std::make_unique<Private>(this)) {}

TSntpClient::~TSntpClient()
{
    d->Stop();
}

void TSntpClient::SetServers(const QStringList& servers)
{
    d->configured = servers;
}

QStringList TSntpClient::Servers() const
{
    return d->configured;
}

void TSntpClient::Start()
{
    d->Start();
}

void TSntpClient::Stop()
{
    d->Stop();
}

TClockOffset TSntpClient::Offset() const
{
    return d->offset;
}

quint64 TSntpClient::DroppedAnswers() const
{
    return d->dropped;
}

int TSntpClient::PollInterval(int index) const
{
    if (index < 0 || index >= static_cast<int>(d->servers.size()))
        return 0;
    const auto& s = d->servers[static_cast<size_t>(index)];
    if (s->refused)
        return 0;
    return d->Quick(*s) ? BurstIntervalSeconds : s->interval;
}

void TSntpClient::SetQuick(bool quick)
{
    if (quick == d->quick)
        return;
    d->quick = quick;
    if (!quick)
        return;
    // a poll due later than the short interval comes sooner
    for (const auto& s : d->servers)
        if (!s->refused && !s->rated && s->poll->isActive() &&
            s->poll->remainingTime() > BurstIntervalSeconds * 1000)
            s->poll->start(BurstIntervalSeconds * 1000);
}

QStringList ParseServers(const QString& text, QString* problem)
{
    if (problem)
        problem->clear();
    if (text.trimmed().isEmpty())
        return {};
    QStringList out;
    for (const QString& part : text.split(QLatin1Char(','))) {
        const QString entry = part.trimmed();
        if (!ParseEntry(entry)) {
            if (problem)
                *problem =
                    QStringLiteral("[Time] Servers=%1: %2 is not HOST or HOST:PORT (a port from 1 to 65535)")
                        .arg(text, entry.isEmpty() ? QStringLiteral("an empty entry") : entry);
            return {};
        }
        out.append(entry);
    }
    return out;
}
