#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QWidget;

// Where the program keeps its files and which version text it shows; asked once while the main window
// is created, then freed.
class TSystemDirectories : public QObject
{
    Q_OBJECT
public:
    explicit TSystemDirectories(QObject* owner);
    ~TSystemDirectories() override;

    void ResolveDirectories(const QString& AppName, QWidget* Window);
    QString GetProgramVersion();

    QString WorkingDirectory() const { return FWorkingDirectory; }
    QString PersonalDirectory() const { return FPersonalDirectory; }
    QString FileName() const { return FFileName; }
    QString IniFileName() const { return FIniFileName; }
    QString ProgramVersion() const { return FProgramVersion; }
    const QStringList& ProgramHeader() const { return FProgramHeader; }
    QString FileVersion() const { return FFileVersion; }

private:
    QString FPersonalDirectory;
    QString FFileName;
    QString FIniFileName;
    QString FWorkingDirectory;
    QString FProgramVersion;
    QString FFileVersion;
    QStringList FProgramHeader;
};
