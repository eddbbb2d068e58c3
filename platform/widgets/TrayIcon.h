#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QSystemTrayIcon;
class QTimer;
class QWidget;

// The notification-area icon of the main window. Minimising the window hides it and its taskbar
// button, a click on the icon brings it back; the icon stays for as long as it is persistent. Where the
// desktop has no notification area, minimising leaves an ordinary minimised window on the taskbar, so
// the window can never be lost.
class TCoolTrayIcon : public QObject
{
    Q_OBJECT
public:
    explicit TCoolTrayIcon(QWidget* owner);
    ~TCoolTrayIcon() override;

    // Tooltip; a carriage return breaks the line.
    QString Hint() const { return m_hint; }
    void SetHint(const QString& hint);
    bool MinimizeToTray() const { return m_minimizeToTray; }
    void SetMinimizeToTray(bool on) { m_minimizeToTray = on; }
    bool ShowformOnTrayIconClick() const { return m_showOnClick; }
    void SetShowformOnTrayIconClick(bool on) { m_showOnClick = on; }
    bool PersistenttrayIcon() const { return m_persistent; }
    // Adds or removes the icon at once.
    void SetPersistenttrayIcon(bool on);

    // Minimises the application (into the notification area when MinimizeToTray).
    void MinimizeApplication();
    // Restores the owner from wherever it is, shows it in its last place and size and brings it to the
    // front: what a click on the icon does.
    void Restore();
    // Starts the owner minimised: in the notification area, or minimised on the taskbar when there is
    // none. The first restore shows it in the place it was given meanwhile.
    void StartMinimized();

    // Whether the icon is meant to be in the notification area now.
    bool IconVisible() const;
    // Whether the owner is hidden in the notification area (not merely minimised).
    bool HiddenInTray() const { return m_hiddenInTray; }
    // Looks at the desktop's notification area again: re-adds the icon when one came (back), and brings
    // a window hidden in a vanished one back to the taskbar. A slow timer calls this.
    void CheckTrayAvailable();

    // Whether the desktop has a notification area; tests replace the probe.
    static bool TrayAvailable();
    static void SetAvailabilityProbe(std::function<bool()> probe);

    // Whether the command line or the platform's start-up information asks for a minimised start.
    static bool StartMinimizedRequested(const QStringList& arguments);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void OnActivated(int reason);
    void HideToTray();
    void UpdateIcon();
    void ShowIcon(bool on);

    QWidget* m_owner;
    QSystemTrayIcon* m_icon;
    QTimer* m_poll;
    QString m_hint;
    bool m_minimizeToTray = false;
    bool m_showOnClick = false;
    bool m_persistent = false;
    bool m_hiddenInTray = false;
    bool m_trayWasAvailable = false;
};
