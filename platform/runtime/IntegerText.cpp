#include "IntegerText.h"

#include <QtGlobal>
#include <cstdint>
#include <limits>

namespace IntegerText {

Reading Read(QStringView text, Rules rules)
{
    QStringView s = text;
    if (rules == Rules::Listed)
        s = s.trimmed();
    qsizetype pos = 0;
    if (rules == Rules::Typed)
        while (pos < s.size() && s[pos] == u' ')
            ++pos;
    bool negative = false;
    if (rules != Rules::Port && pos < s.size() && (s[pos] == u'-' || s[pos] == u'+')) {
        negative = s[pos] == u'-';
        ++pos;
    }
    int base = 10;
    if (rules == Rules::Profile) {
        if (s.size() - pos >= 2 && s.sliced(pos, 2).compare(u"0x", Qt::CaseInsensitive) == 0) {
            base = 16;
            pos += 2;
        } else if (s.size() - pos >= 1 && s[pos] == u'$') {
            base = 16;
            pos += 1;
        }
    }
    if (pos >= s.size())
        return {};

    // every character is looked at before the range, so a text that is no number never counts as
    // one out of range; the magnitude stops growing just past the widest range
    constexpr qint64 Beyond = 0x100000000LL;
    qint64 magnitude = 0;
    for (; pos < s.size(); ++pos) {
        const char16_t c = s[pos].unicode();
        int digit = -1;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        if (digit < 0)
            return {};
        magnitude = qMin(magnitude * base + digit, Beyond);
    }

    qint64 value = negative ? -magnitude : magnitude;
    if (rules == Rules::Port)
        return value <= 65535 ? Reading{Status::Ok, static_cast<int>(value)} : Reading{Status::OutOfRange};
    if (magnitude >= Beyond)
        return {Status::OutOfRange};
    if (base == 16 && value > std::numeric_limits<int32_t>::max())
        value -= Beyond;
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        return {Status::OutOfRange};
    return {Status::Ok, static_cast<int>(value)};
}

} // namespace IntegerText
