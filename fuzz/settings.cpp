// The settings file against hand-edited content and any key or value: reading agrees with a plain
// reading of the lines, a write either is refused with a failure (and leaves the file as it was) or
// reads back, leaves every other key as it was, keeps a byte-order mark, and a second identical write
// changes nothing.
//
// Input: section, 0x01, key, 0x01, value, 0x01, then the file's content. Without three separators the
// whole input is the content and the write is [Window] Top=7.
#include "Failure.h"
#include "FuzzCheck.h"
#include "IniFile.h"
#include "IntegerText.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

const QByteArray Bom = QByteArrayLiteral("\xEF\xBB\xBF");

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

QByteArray Trim(QByteArray s)
{
    while (!s.isEmpty() && IsBlank(s.front()))
        s.remove(0, 1);
    while (!s.isEmpty() && IsBlank(s.back()))
        s.chop(1);
    return s;
}

// What a value reads back as: without the blanks around it and one pair of enclosing quotes.
QByteArray ReadForm(const QByteArray& value)
{
    QByteArray v = Trim(value);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.mid(1, v.size() - 2);
    return v;
}

bool SameName(const QByteArray& a, const QByteArray& b)
{
    return QString::fromLatin1(Trim(a)).compare(QString::fromLatin1(Trim(b)), Qt::CaseInsensitive) == 0;
}

struct Entry
{
    QByteArray section, key, value;
};

// The keys of the file as a person reads it: the first section of each name, the first line of each
// key in it, after a byte-order mark at the start.
QList<Entry> Entries(QByteArray content)
{
    if (content.startsWith(Bom))
        content.remove(0, Bom.size());
    QList<Entry> entries;
    QList<QByteArray> seen;
    bool inFirst = false;
    QByteArray section;
    for (const QByteArray& raw : content.split('\n')) {
        QByteArray line = raw;
        if (line.endsWith('\r'))
            line.chop(1);
        const QByteArray t = Trim(line);
        if (t.startsWith('[')) {
            const qsizetype close = t.indexOf(']');
            section = Trim(close < 0 ? t.mid(1) : t.mid(1, close - 1));
            inFirst = true;
            for (const QByteArray& s : seen)
                inFirst = inFirst && !SameName(s, section);
            seen.append(section);
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        if (!inFirst || eq < 0)
            continue;
        const QByteArray key = Trim(line.left(eq));
        bool first = true;
        for (const Entry& e : entries)
            first = first && !(SameName(e.section, section) && SameName(e.key, key));
        if (first && entries.size() < 16)
            entries.append(Entry{section, key, line.mid(eq + 1)});
    }
    return entries;
}

// A folder of its own for the run, removed at exit (a plain array: it outlives the exit handlers).
char g_dir[512];

std::string Dir()
{
    if (g_dir[0] == 0) {
        const char* tmp = getenv("TMPDIR");
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (tmp ? tmp : "/tmp");
        std::snprintf(g_dir, sizeof g_dir, "%s/settings-fuzz-XXXXXX", base);
        FUZZ_CHECK(mkdtemp(g_dir) != nullptr, "no temporary folder");
        std::atexit([] {
            std::remove((std::string(g_dir) + "/settings.ini").c_str());
            rmdir(g_dir);
        });
    }
    return g_dir;
}

QByteArray Load(const std::string& path)
{
    QByteArray out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, static_cast<qsizetype>(n));
        std::fclose(f);
    }
    return out;
}

void Store(const std::string& path, const QByteArray& data)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr, "cannot write the test file");
    std::fwrite(data.constData(), 1, static_cast<size_t>(data.size()), f);
    std::fclose(f);
}

// Whether the writer may refuse this write: a name or value that would not read back as written.
bool Unwritable(const QByteArray& section, const QByteArray& key, const QByteArray& value)
{
    auto hasBreak = [](const QByteArray& s) { return s.contains('\r') || s.contains('\n'); };
    return hasBreak(section) || hasBreak(key) || hasBreak(value) || section.contains(']') ||
           key.contains('=') || Trim(key).startsWith('[');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QByteArray section = "Window", key = "Top", value = "7", content = input;
    const qsizetype s1 = input.indexOf('\x01');
    const qsizetype s2 = s1 < 0 ? -1 : input.indexOf('\x01', s1 + 1);
    const qsizetype s3 = s2 < 0 ? -1 : input.indexOf('\x01', s2 + 1);
    if (s3 >= 0) {
        section = input.left(s1);
        key = input.mid(s1 + 1, s2 - s1 - 1);
        value = input.mid(s2 + 1, s3 - s2 - 1);
        content = input.mid(s3 + 1);
    }

    const std::string path = Dir() + "/settings.ini";
    Store(path, content);
    TIniFile ini(QString::fromStdString(path));
    const QString absent = QStringLiteral("\x01absent");

    // reading agrees with the lines
    const QList<Entry> before = Entries(content);
    for (const Entry& e : before) {
        const QString read =
            ini.ReadString(QString::fromLatin1(e.section), QString::fromLatin1(e.key), absent);
        FUZZ_CHECK(read == QString::fromLatin1(ReadForm(e.value)), "a key that reads other than its line");
        const IntegerText::Reading number = IntegerText::Read(read, IntegerText::Rules::Profile);
        FUZZ_CHECK(ini.ReadInteger(QString::fromLatin1(e.section), QString::fromLatin1(e.key), -5) ==
                       (number.ok() ? number.value : -5),
                   "an integer that reads other than its text");
    }

    const QString sec = QString::fromLatin1(section), id = QString::fromLatin1(key);
    try {
        ini.WriteString(sec, id, QString::fromLatin1(value));
    } catch (const EFailure& e) {
        FUZZ_CHECK(Unwritable(section, key, value), "a write refused that would read back");
        FUZZ_CHECK(e.Message().startsWith(QStringLiteral("Unable to write to ")),
                   "a refusal without its text");
        FUZZ_CHECK(Load(path) == content, "a refused write changed the file");
        return 0;
    }
    FUZZ_CHECK(!Unwritable(section, key, value), "a write taken that cannot read back");

    const QByteArray written = Load(path);
    FUZZ_CHECK(ini.ReadString(sec, id, absent) == QString::fromLatin1(ReadForm(value)),
               "a written key that does not read back");
    FUZZ_CHECK(!content.startsWith(Bom) || written.startsWith(Bom), "the byte-order mark lost");
    FUZZ_CHECK(written.startsWith(Bom) == content.startsWith(Bom), "a byte-order mark added");
    for (const Entry& e : before) {
        if (SameName(e.section, section) && SameName(e.key, key))
            continue;
        FUZZ_CHECK(ini.ReadString(QString::fromLatin1(e.section), QString::fromLatin1(e.key), absent) ==
                       QString::fromLatin1(ReadForm(e.value)),
                   "a write changed another key");
    }
    for (const Entry& e : Entries(written)) {
        const bool isWritten = SameName(e.section, section) && SameName(e.key, key);
        bool known = isWritten;
        for (const Entry& b : before)
            known = known || (SameName(b.section, e.section) && SameName(b.key, e.key));
        FUZZ_CHECK(known, "a write added a key besides its own");
    }
    ini.WriteString(sec, id, QString::fromLatin1(value));
    FUZZ_CHECK(Load(path) == written, "the same write twice changed the file");
    return 0;
}
