#pragma once

#include "ClockOffset.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

// Asks each configured NTP server for the time, one request in flight per server with a time-out, and
// combines the answers: the median of the servers that agree. Polls within 2 s of Start, a few times at
// short intervals until the offset is known, then every 64 s at most with a small random spread; a
// refusal ("RATE") slows that server's polling, "DENY" and "RSTR" stop it. DNS lookups and sends never
// block the event loop. It only measures: nothing it learns touches the PC clock or the frames.
class TSntpClient : public QObject
{
    Q_OBJECT

public:
    explicit TSntpClient(QObject* parent = nullptr);
    ~TSntpClient() override;

    // "HOST[:PORT]" each, port 123 by default; empty asks nothing. Takes effect at the next Start.
    void SetServers(const QStringList& servers);
    QStringList Servers() const;
    void Start();
    void Stop();
    TClockOffset Offset() const;
    // While quick, every server that has not asked for less is polled at the short interval (2 s): for a
    // PC clock found off, until it is right again.
    void SetQuick(bool quick);
    // Answers dropped since the start, by every rule (Sntp::Verdict other than Good) and time-outs.
    quint64 DroppedAnswers() const;
    // Seconds between polls of Servers()[index] as things stand (before the random spread): 2 at first,
    // then 64, doubled by each "RATE"; 0 when it is asked no more (refused, stopped, no such server).
    int PollInterval(int index) const;

signals:
    // Every new combined measurement (a good answer from any server).
    void Measured(const TClockOffset& offset);
    // An answer dropped or a request timed out: the server as configured, and why.
    void Dropped(const QString& server, const QString& reason);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// The "[Time] Servers" text as a list, and why it cannot be one (empty when it can): each entry is a host
// name or address with an optional ":PORT" (1 to 65535); "[v6]:PORT" for an IPv6 address with a port.
QStringList ParseServers(const QString& text, QString* problem);
