/*
 * Builds log date-time stamps from a pattern, putting in the date and time separators in use.
 * Those come from a pair of file-wide overrides when set, otherwise from the default locale's
 * short formats, which are scanned afresh on each request.
 */
#include "LogStamp.h"

#include <QLocale>
#include <optional>

namespace {

// Empty means no override, so the locale decides; the two are set and reset together.
std::optional<QChar> g_date;
std::optional<QChar> g_time;

// The first character between two fields of a format that is neither a field letter, a quote nor a
// blank; blanks alone do not make a separator.
std::optional<QChar> SeparatorIn(const QString& format)
{
    // Letters inside quotes are literal words, not fields, so they must not count as the first
    // field.
    bool quoted = false;
    bool seenField = false;
    for (const QChar c : format) {
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
            continue;
        }
        if (quoted)
            continue;
        if (c.isLetter()) {
            seenField = true;
            continue;
        }
        // Anything before the first field is passed over. In "d. M. yyyy" the "d" sets seenField
        // and the "." is returned.
        if (seenField && !c.isSpace() && c.unicode() > 32)
            return c;
    }
    return std::nullopt;
}

QString TwoDigits(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

} // namespace

namespace LogStamp {

QChar DateSeparatorOf(const QLocale& locale)
{
    return SeparatorIn(locale.dateFormat(QLocale::ShortFormat)).value_or(QLatin1Char('/'));
}

QChar TimeSeparatorOf(const QLocale& locale)
{
    return SeparatorIn(locale.timeFormat(QLocale::ShortFormat)).value_or(QLatin1Char(':'));
}

QChar DateSeparator()
{
    return g_date ? *g_date : DateSeparatorOf(QLocale());
}

QChar TimeSeparator()
{
    return g_time ? *g_time : TimeSeparatorOf(QLocale());
}

void SetSeparators(QChar date, QChar time)
{
    g_date = date;
    g_time = time;
}

void ResetSeparators()
{
    g_date.reset();
    g_time.reset();
}

// With "." as date separator, "yyyy/mm/dd" on 5 March 2024 gives "2024.03.05". Patterns have no
// quoting, so letter pairs inside words are replaced too: "Address" holds "dd" and "ss".
QString FormatDateTime(const QString& pattern, const QDateTime& t)
{
    const QDate d = t.date();
    const QTime tm = t.time();
    const QChar dateSep = DateSeparator();
    const QChar timeSep = TimeSeparator();
    QString out;
    out.reserve(pattern.size() + 4);
    for (qsizetype i = 0; i < pattern.size();) {
        const QStringView rest = QStringView(pattern).mid(i);
        // The year needs all four letters; a lone "yy" matches no field and is copied as it
        // stands.
        if (rest.startsWith(QLatin1String("yyyy"), Qt::CaseInsensitive)) {
            out += QStringLiteral("%1").arg(d.year(), 4, 10, QLatin1Char('0'));
            i += 4;
            continue;
        }
        const QStringView two = rest.left(2);
        // "mm" is the month wherever it stands, even after "hh"; minutes need "nn".
        if (two.compare(QLatin1String("mm"), Qt::CaseInsensitive) == 0) {
            out += TwoDigits(d.month());
        } else if (two.compare(QLatin1String("dd"), Qt::CaseInsensitive) == 0) {
            out += TwoDigits(d.day());
        } else if (two.compare(QLatin1String("hh"), Qt::CaseInsensitive) == 0) {
            out += TwoDigits(tm.hour());
        } else if (two.compare(QLatin1String("nn"), Qt::CaseInsensitive) == 0) {
            out += TwoDigits(tm.minute());
        } else if (two.compare(QLatin1String("ss"), Qt::CaseInsensitive) == 0) {
            out += TwoDigits(tm.second());
        } else {
            const QChar c = pattern[i];
            // One character is consumed here, so the next pass can match a field starting right
            // after it.
            out += c == QLatin1Char('/') ? dateSep : (c == QLatin1Char(':') ? timeSep : c);
            ++i;
            continue;
        }
        // Reached only by the two-letter fields; the other branches advance i themselves and
        // continue.
        i += 2;
    }
    return out;
}

} // namespace LogStamp
