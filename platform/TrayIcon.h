/*
 * Keeps the tray icon's settings beside the window they concern. The setters just store their
 * value, so a change takes no effect by itself.
 */
#pragma once

#include <QObject>
#include <QString>

class QWidget;

// The notification-area icon of the main window.
class TCoolTrayIcon : public QObject
{
    Q_OBJECT
public:
    explicit TCoolTrayIcon(QWidget* owner);
    ~TCoolTrayIcon() override;

    QString Hint() const { return m_hint; }
    void SetHint(const QString& hint) { m_hint = hint; }
    bool MinimizeToTray() const { return m_minimizeToTray; }
    void SetMinimizeToTray(bool on) { m_minimizeToTray = on; }
    bool ShowformOnTrayIconClick() const { return m_showOnClick; }
    void SetShowformOnTrayIconClick(bool on) { m_showOnClick = on; }
    bool PersistenttrayIcon() const { return m_persistent; }
    void SetPersistenttrayIcon(bool on) { m_persistent = on; }

    // Minimises the application (into the notification area when MinimizeToTray).
    void MinimizeApplication();

private:
    // Not owned. The constructor also makes this widget the QObject parent, so the window deletes
    // the icon and not the other way round.
    QWidget* m_owner;
    QString m_hint;
    bool m_minimizeToTray = false;
    bool m_showOnClick = false;
    bool m_persistent = false;
};
