#include "ClockSync.h"

#include <QStringList>

namespace ClockSync {
namespace {

std::function<KernelState()>& Reader()
{
    static std::function<KernelState()> reader;
    return reader;
}

QString Milliseconds(long us)
{
    return QStringLiteral("%1 ms").arg(static_cast<double>(us) / 1000.0, 0, 'f', us < 10000 ? 3 : 1);
}

} // namespace

Reading Classify(const KernelState& k)
{
    Reading r;
    if (!k.answered) {
        r.why = k.failure.isEmpty() ? QStringLiteral("the system does not tell") : k.failure;
        return r;
    }
    if (k.result < TimeOk || k.result > TimeError) {
        r.why = QStringLiteral("the system answered an unknown clock state %1").arg(k.result);
        return r;
    }
    if (k.result == TimeError || (k.status & StaUnsync) || k.maxerrorUs >= PhaseLimitUs) {
        r.state = State::Unsynchronised;
        return r;
    }
    r.state = State::Synchronised;
    r.esterrorUs = k.esterrorUs;
    r.maxerrorUs = k.maxerrorUs;
    return r;
}

QString ShortText(const Reading& r)
{
    switch (r.state) {
    case State::Synchronised:
        return QStringLiteral("PC clock synced");
    case State::Unsynchronised:
        return QStringLiteral("PC clock NOT synced");
    case State::Unknown:
        break;
    }
    return QStringLiteral("PC clock sync unknown");
}

QString Detail(const Reading& r)
{
    switch (r.state) {
    case State::Synchronised: {
        QStringList parts;
        parts << QStringLiteral("estimated error %1")
                     .arg(r.esterrorUs >= 0 ? Milliseconds(r.esterrorUs) : QStringLiteral("unknown"));
        if (r.maxerrorUs >= 0)
            parts << QStringLiteral("maximum error %1").arg(Milliseconds(r.maxerrorUs));
        return parts.join(QStringLiteral(", "));
    }
    case State::Unsynchronised:
        return QStringLiteral("no time service keeps the PC clock right; the clocks show its time");
    case State::Unknown:
        break;
    }
    return r.why;
}

QString LineText(const Reading& r)
{
    return ShortText(r) + QStringLiteral(": ") + Detail(r);
}

KernelState Read()
{
    return Reader() ? Reader()() : ReadSystem();
}

void SetReader(std::function<KernelState()> reader)
{
    Reader() = std::move(reader);
}

void ResetReader()
{
    Reader() = nullptr;
}

} // namespace ClockSync
