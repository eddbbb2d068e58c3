// The Help menu: About box and web page.
#include "CorvaneClockUnit.h"

#include "Clock.h"
#include "MessageBox.h"

#include <QDesktopServices>
#include <QLocale>
#include <QUrl>

namespace {

constexpr qint64 MsecsPerDay = 24LL * 60 * 60 * 1000;

// The user's time separator, read from the locale's time pattern (the character after the hours).
QString TimeSeparator()
{
    const QString pattern = QLocale().timeFormat(QLocale::LongFormat);
    qsizetype i = 0;
    while (i < pattern.size() && pattern[i] != QLatin1Char('h') && pattern[i] != QLatin1Char('H'))
        ++i;
    while (i < pattern.size() && (pattern[i] == QLatin1Char('h') || pattern[i] == QLatin1Char('H')))
        ++i;
    if (i < pattern.size() && !pattern[i].isLetterOrNumber() && pattern[i] != QLatin1Char('\'') &&
        !pattern[i].isSpace())
        return QString(pattern[i]);
    return QStringLiteral(":");
}

// A local date-time as a count of milliseconds on the wall clock: a daylight-saving change or a clock
// set back moves the uptime by just that amount.
qint64 WallClockMsecs(const QDateTime& t)
{
    return QDateTime(t.date(), t.time(), Qt::UTC).toMSecsSinceEpoch();
}

QString TwoDigits(qint64 n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

} // namespace

QString TCorvaneClockForm::AboutText() const
{
    qint64 uptime = WallClockMsecs(Clock::currentDateTime()) - WallClockMsecs(FStartTime);
    if (uptime < 0)
        uptime = -uptime; // the clock was set back
    const qint64 days = uptime / MsecsPerDay;
    const qint64 seconds = (uptime % MsecsPerDay) / 1000;
    const QString sep = TimeSeparator();
    const QString timePart =
        TwoDigits(seconds / 3600) + sep + TwoDigits(seconds / 60 % 60) + sep + TwoDigits(seconds % 60);

    const QChar cr(13);
    return FCompanyName + cr + QStringLiteral("Clock Sync Program ") + FVersionText + QLatin1Char(' ') + cr +
           QStringLiteral("Uptime: ") + QString::number(days) + QStringLiteral(" Days ") + timePart + cr;
}

void TCorvaneClockForm::About1Click(QObject*)
{
    MessageBox::information(this, QStringLiteral("Information"), AboutText());
}

void TCorvaneClockForm::WebSite1Click(QObject*)
{
    // whether a browser took the address is not looked at
    QDesktopServices::openUrl(QUrl(QStringLiteral("http://" CORVANE_WEB_HOST "/CorvaneClock/")));
}
