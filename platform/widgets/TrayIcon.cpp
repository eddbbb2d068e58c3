#include "TrayIcon.h"

#include "EventGuard.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QShowEvent>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

namespace {

std::function<bool()>& AvailabilityProbe()
{
    static std::function<bool()> probe;
    return probe;
}

// How often the desktop's notification area is looked for again (it can appear, vanish and restart).
constexpr int TrayPollMs = 2000;

} // namespace

TCoolTrayIcon::TCoolTrayIcon(QWidget* owner)
    : QObject(owner), m_owner(owner), m_icon(new QSystemTrayIcon(this)), m_poll(new QTimer(this))
{
    setObjectName(QStringLiteral("TrayIcon"));
    UpdateIcon();
    Guard::Bind(m_icon, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) { OnActivated(reason); });
    m_trayWasAvailable = TrayAvailable();
    m_poll->setInterval(TrayPollMs);
    Guard::Bind(m_poll, &QTimer::timeout, this, [this] { CheckTrayAvailable(); });
    m_poll->start();
    m_owner->installEventFilter(this);
}

TCoolTrayIcon::~TCoolTrayIcon()
{
    // the icon leaves the notification area with the component, whichever way the program ends
    m_owner->removeEventFilter(this);
    m_icon->hide();
}

void TCoolTrayIcon::SetHint(const QString& hint)
{
    m_hint = hint;
    QString shown = hint;
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    m_icon->setToolTip(shown);
}

void TCoolTrayIcon::SetPersistenttrayIcon(bool on)
{
    m_persistent = on;
    ShowIcon(on);
}

bool TCoolTrayIcon::IconVisible() const
{
    return m_icon->isVisible();
}

void TCoolTrayIcon::ShowIcon(bool on)
{
    if (on)
        UpdateIcon();
    m_icon->setVisible(on);
}

void TCoolTrayIcon::UpdateIcon()
{
    QIcon icon = m_owner->windowIcon();
    if (icon.isNull())
        icon = QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
    m_icon->setIcon(icon);
}

bool TCoolTrayIcon::TrayAvailable()
{
    if (const auto& probe = AvailabilityProbe())
        return probe();
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TCoolTrayIcon::SetAvailabilityProbe(std::function<bool()> probe)
{
    AvailabilityProbe() = std::move(probe);
}

void TCoolTrayIcon::MinimizeApplication()
{
    if (m_owner->isVisible())
        m_owner->showMinimized();
    else
        m_owner->setWindowState(m_owner->windowState() | Qt::WindowMinimized);
}

void TCoolTrayIcon::HideToTray()
{
    // the minimise may have been undone while this waited in the queue
    if (!m_minimizeToTray || !(m_owner->windowState() & Qt::WindowMinimized) || !TrayAvailable())
        return;
    if (m_persistent && !m_icon->isVisible())
        ShowIcon(true);
    m_hiddenInTray = true;
    m_owner->hide();
}

void TCoolTrayIcon::Restore()
{
    m_hiddenInTray = false;
    if (m_owner->windowState() & Qt::WindowMinimized)
        m_owner->setWindowState(m_owner->windowState() & ~Qt::WindowMinimized);
    m_owner->show();
    m_owner->raise();
    m_owner->activateWindow();
}

void TCoolTrayIcon::StartMinimized()
{
    m_owner->setWindowState(m_owner->windowState() | Qt::WindowMinimized);
    if (m_minimizeToTray && TrayAvailable()) {
        // straight into the notification area: the window is never shown until restored
        m_hiddenInTray = true;
        return;
    }
    // no notification area: a minimised taskbar window
    m_owner->show();
}

void TCoolTrayIcon::OnActivated(int reason)
{
    // a double click starts with a click, which has restored the window already; no menu
    if (reason == QSystemTrayIcon::Trigger && m_showOnClick)
        Restore();
}

void TCoolTrayIcon::CheckTrayAvailable()
{
    const bool available = TrayAvailable();
    if (available == m_trayWasAvailable)
        return;
    m_trayWasAvailable = available;
    if (available) {
        // a notification area came (back): put the icon in it again
        if (m_persistent) {
            m_icon->hide();
            ShowIcon(true);
        }
        return;
    }
    if (m_hiddenInTray) {
        // the notification area went away with the window in it: fall back to the taskbar
        m_hiddenInTray = false;
        m_owner->showMinimized();
    }
}

bool TCoolTrayIcon::eventFilter(QObject* watched, QEvent* e)
{
    if (watched != m_owner)
        return QObject::eventFilter(watched, e);
    switch (e->type()) {
    case QEvent::Show:
        if (m_persistent && !m_icon->isVisible())
            ShowIcon(true);
        break;
    case QEvent::WindowStateChange:
        if (m_owner->windowState() & Qt::WindowMinimized) {
            if (m_minimizeToTray && TrayAvailable())
                QTimer::singleShot(0, this, [this] { Guard::Run(this, [this] { HideToTray(); }); });
        } else {
            // restored by other means than the icon (the taskbar, the window manager)
            m_hiddenInTray = false;
        }
        break;
    case QEvent::WindowIconChange:
        UpdateIcon();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, e);
}
