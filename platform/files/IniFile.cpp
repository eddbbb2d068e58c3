#include "IniFile.h"

#include "AnsiText.h"
#include "Failure.h"
#include "IntegerText.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>
#include <filesystem>
#include <optional>

namespace {

const QByteArray NewLine = QByteArrayLiteral("\r\n");

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

QByteArray TrimBlanks(const QByteArray& s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

// Names match as the lines hold them: without the blanks around them and without regard to case.
bool SameName(const QByteArray& a, const QString& b)
{
    return AnsiText::Decode(a).compare(AnsiText::Decode(TrimBlanks(AnsiText::Encode(b))),
                                       Qt::CaseInsensitive) == 0;
}

// The byte-order mark editors put at the start of a file; it is kept but is not part of the first line.
const QByteArray Utf8Bom = QByteArrayLiteral("\xEF\xBB\xBF");

QByteArray TakeBom(QByteArray& data)
{
    if (!data.startsWith(Utf8Bom))
        return {};
    data.remove(0, Utf8Bom.size());
    return Utf8Bom;
}

// A name as it can stand in a one-line message.
QString Shown(const QString& name)
{
    QString out = name;
    return out.replace(QLatin1Char('\r'), QLatin1String("\\r"))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"));
}

} // namespace

QString TIniFile::Unwritable(const QString& section, const QString& ident, const QString& value)
{
    auto hasBreak = [](const QString& s) {
        return s.contains(QLatin1Char('\r')) || s.contains(QLatin1Char('\n'));
    };
    const QString key = QStringLiteral("[%1] %2").arg(Shown(section), Shown(ident));
    if (hasBreak(section) || section.contains(QLatin1Char(']')))
        return QStringLiteral("the section name of %1 holds a line break or \"]\"").arg(key);
    if (hasBreak(ident) || ident.contains(QLatin1Char('=')))
        return QStringLiteral("the key name of %1 holds a line break or \"=\"").arg(key);
    if (TrimBlanks(AnsiText::Encode(ident)).startsWith('['))
        return QStringLiteral("the key name of %1 would read as a section").arg(key);
    if (hasBreak(value))
        return QStringLiteral("the value of %1 holds a line break").arg(key);
    return {};
}

namespace {

// One line of the file with its own line end, so that untouched lines are written back byte for byte.
struct Line
{
    QByteArray text; // without the line end
    QByteArray end;  // "\r\n", "\n" or nothing on a last line without one

    std::optional<QByteArray> SectionName() const
    {
        const QByteArray t = TrimBlanks(text);
        if (!t.startsWith('['))
            return std::nullopt;
        const qsizetype close = t.indexOf(']');
        return TrimBlanks(close < 0 ? t.mid(1) : t.mid(1, close - 1));
    }
    std::optional<QByteArray> KeyName() const
    {
        const qsizetype eq = text.indexOf('=');
        if (eq < 0)
            return std::nullopt;
        return TrimBlanks(text.left(eq));
    }
    QByteArray Value() const { return text.mid(text.indexOf('=') + 1); }
};

QList<Line> SplitLines(const QByteArray& data)
{
    QList<Line> lines;
    qsizetype pos = 0;
    while (pos < data.size()) {
        const qsizetype nl = data.indexOf('\n', pos);
        Line line;
        if (nl < 0) {
            line.text = data.mid(pos);
            pos = data.size();
        } else {
            qsizetype textEnd = nl;
            if (textEnd > pos && data[textEnd - 1] == '\r')
                --textEnd;
            line.text = data.mid(pos, textEnd - pos);
            line.end = data.mid(textEnd, nl + 1 - textEnd);
            pos = nl + 1;
        }
        lines.append(line);
    }
    return lines;
}

struct Location
{
    qsizetype section = -1;     // index of the section line
    qsizetype key = -1;         // index of the key line
    qsizetype lastContent = -1; // last non-blank line of the section
};

Location Find(const QList<Line>& lines, const QString& section, const QString& ident)
{
    Location loc;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (const auto name = lines[i].SectionName()) {
            if (loc.section >= 0)
                break; // the first section of that name is the one used
            if (SameName(*name, section)) {
                loc.section = i;
                loc.lastContent = i;
            }
            continue;
        }
        if (loc.section < 0)
            continue;
        if (!TrimBlanks(lines[i].text).isEmpty())
            loc.lastContent = i;
        if (loc.key < 0) {
            const auto key = lines[i].KeyName();
            if (key && SameName(*key, ident))
                loc.key = i;
        }
    }
    return loc;
}

// What a path that exists but is no regular file is, as the end of a sentence naming it.
QString NotAFile(const QString& fileName)
{
    namespace fs = std::filesystem;
    std::error_code error;
    switch (fs::status(fs::path(fileName.toStdU16String()), error).type()) {
    case fs::file_type::directory:
        return QStringLiteral("is a directory, not a file");
    case fs::file_type::fifo:
        return QStringLiteral("is a named pipe, not a file");
    case fs::file_type::character:
    case fs::file_type::block:
        return QStringLiteral("is a device, not a file");
    case fs::file_type::socket:
        return QStringLiteral("is a socket, not a file");
    default:
        return QStringLiteral("is not a file");
    }
}

// The file's bytes, or nothing, with why (see TIniFile::Unreadable), when it exists but cannot be read.
// The kind and size are looked at before it is opened: opening a named pipe waits for a writer, and a
// device can give bytes without end.
QByteArray ReadFileBytes(const QString& fileName, QString* why = nullptr)
{
    QString problem;
    QByteArray data;
    const QFileInfo info(fileName);
    if (!info.exists())
        return {};
    if (!info.isFile()) {
        problem = NotAFile(fileName);
    } else if (info.size() > TIniFile::MaxBytes) {
        problem = QStringLiteral("is larger than 1 MiB (%1 bytes)").arg(info.size());
    } else {
        QFile f(fileName);
        if (!f.open(QIODevice::ReadOnly))
            problem = QStringLiteral("cannot be read: ") + f.errorString();
        else
            data = f.read(TIniFile::MaxBytes + 1);
        // grown since it was looked at
        if (data.size() > TIniFile::MaxBytes)
            problem = QStringLiteral("is larger than 1 MiB");
    }
    if (why)
        *why = problem;
    return problem.isEmpty() ? data : QByteArray();
}

} // namespace

TIniFile::TIniFile(const QString& fileName) : m_fileName(fileName) {}

QString TIniFile::Unreadable() const
{
    QString why;
    ReadFileBytes(m_fileName, &why);
    return why;
}

QString TIniFile::ReadString(const QString& section, const QString& ident, const QString& def) const
{
    QByteArray data = ReadFileBytes(m_fileName);
    TakeBom(data);
    const QList<Line> lines = SplitLines(data);
    const Location loc = Find(lines, section, ident);
    if (loc.key < 0)
        return def;
    QByteArray value = TrimBlanks(lines[loc.key].Value());
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    return AnsiText::Decode(value);
}

int TIniFile::ReadInteger(const QString& section, const QString& ident, int def) const
{
    const IntegerText::Reading n =
        IntegerText::Read(ReadString(section, ident, QString()), IntegerText::Rules::Profile);
    return n.ok() ? n.value : def;
}

bool TIniFile::ReadBool(const QString& section, const QString& ident, bool def) const
{
    return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(const QString& section, const QString& ident, const QString& value)
{
    const QString failure = QStringLiteral("Unable to write to %1").arg(m_fileName);
    // a line break would write new lines, and so other keys or sections, instead of this value
    const QString refusal = Unwritable(section, ident, value);
    if (!refusal.isEmpty())
        throw EFailure(failure + QStringLiteral(": ") + refusal);
    QString why;
    QByteArray old = ReadFileBytes(m_fileName, &why);
    if (!why.isEmpty())
        throw EFailure(failure); // rewriting an unreadable file would lose its content

    const QByteArray bom = TakeBom(old);
    QList<Line> lines = SplitLines(old);
    const Location loc = Find(lines, section, ident);
    // names are written as they are matched, without the blanks around them
    const QByteArray keyValue = TrimBlanks(AnsiText::Encode(ident)) + '=' + AnsiText::Encode(value);
    if (loc.key >= 0) {
        Line& line = lines[loc.key];
        line.text = *line.KeyName() + '=' + AnsiText::Encode(value);
    } else if (loc.section >= 0) {
        Line& after = lines[loc.lastContent];
        if (after.end.isEmpty())
            after.end = NewLine;
        lines.insert(loc.lastContent + 1, Line{keyValue, NewLine});
    } else {
        if (!lines.isEmpty()) {
            if (lines.back().end.isEmpty())
                lines.back().end = NewLine;
            // sections are kept apart by a blank line
            if (!TrimBlanks(lines.back().text).isEmpty())
                lines.append(Line{QByteArray(), NewLine});
        }
        lines.append(Line{'[' + TrimBlanks(AnsiText::Encode(section)) + ']', NewLine});
        lines.append(Line{keyValue, NewLine});
    }

    QByteArray data = bom;
    data.reserve(bom.size() + old.size() + keyValue.size() + 32);
    for (const Line& line : lines)
        data += line.text + line.end;

    // the new content goes to a temporary file beside the old one, then takes its place
    QSaveFile out(m_fileName);
    if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size() || !out.commit())
        throw EFailure(failure);
}

void TIniFile::WriteInteger(const QString& section, const QString& ident, int value)
{
    WriteString(section, ident, QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& ident, bool value)
{
    WriteString(section, ident, value ? QStringLiteral("1") : QStringLiteral("0"));
}
