#pragma once

#include <QByteArray>
#include <QString>

// The version information built into a program file, looked up by sub-block path as the Windows
// version functions do ("\StringFileInfo\040904E4\FileVersion"). On Windows it is the file's VERSIONINFO
// resource; elsewhere the build puts the same named values into the program file as a text block:
//
//   VS_VERSION_INFO{<LF>
//   \StringFileInfo\040904E4\CompanyName=<value><LF>
//   ...
//   }VS_VERSION_INFO<LF>
//
// one line per value, its sub-block path, "=" and the value.
class TVersionResource
{
public:
    // Size in bytes of the file's version information; 0 when it has none or cannot be read.
    static quint32 InfoSize(const QString& file);
    // Copies the version information into a zero-filled block of the given size.
    bool Load(const QString& file, quint32 size);
    // The value at the sub-block path, up to its end; false when the block has no such value.
    bool QueryValue(const QString& subBlock, QString& value) const;

private:
    QByteArray m_block;
};
