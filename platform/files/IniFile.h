#pragma once

#include <QByteArray>
#include <QString>

// A profile (INI) file with the rules of the Windows private-profile calls: section and key names match
// without regard to case, a missing file, section or key gives the default, and a write changes only
// the line of its key (or adds the key, and its section) leaving every other byte of the file as it
// was. A UTF-8 byte-order mark at the start is skipped and kept. The file is single-byte text, held as
// Latin-1 in memory. Every call goes to the file itself;
// nothing is cached between calls.
class TIniFile
{
public:
    explicit TIniFile(const QString& fileName);

    QString FileName() const { return m_fileName; }

    // The most of a file that is read: a profile is a few hundred bytes, and one linked to a device such
    // as /dev/zero must not take the program's memory.
    static constexpr qint64 MaxBytes = 1024 * 1024;
    // Why the file cannot be read, as the end of a sentence naming it ("is a directory, not a file",
    // "is larger than 1 MiB (N bytes)", "cannot be read: Permission denied"); empty when it can, or when
    // it does not exist. Only a regular file of at most MaxBytes is opened, so a named pipe never holds
    // a reader up; any other reads as an empty file (every key its default) and is never written.
    QString Unreadable() const;

    // The value after "=" without the blanks around it, and without one pair of enclosing quotes.
    QString ReadString(const QString& section, const QString& ident, const QString& def) const;
    // IntegerText::Rules::Profile: decimal, or hexadecimal after "0x", "0X" or "$"; anything else, or a
    // number outside 32 bits, gives the default.
    int ReadInteger(const QString& section, const QString& ident, int def) const;
    // Read as an integer; any value other than 0 is true.
    bool ReadBool(const QString& section, const QString& ident, bool def) const;

    // Each write is saved at once and whole: a new copy of the file replaces the old one, so a failed
    // write leaves the file as it was. A write that cannot be saved raises EFailure
    // ("Unable to write to <file>"), and so does one that would not read back as written: a line break
    // in any name or value, "]" in a section name, "=" in a key name, or a key name that would read as
    // a section ("Unable to write to <file>: <why>").
    void WriteString(const QString& section, const QString& ident, const QString& value);
    // Why WriteString would refuse these names and value, in its words after "Unable to write to
    // <file>: "; empty when it would not. For writes of several keys that must all go or none.
    static QString Unwritable(const QString& section, const QString& ident, const QString& value);
    void WriteInteger(const QString& section, const QString& ident, int value);
    void WriteBool(const QString& section, const QString& ident, bool value);

private:
    QString m_fileName;
};
