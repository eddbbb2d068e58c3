/*
 * Minimises the owner window, which must therefore not be null.
 */
#include "TrayIcon.h"

#include <QWidget>

TCoolTrayIcon::TCoolTrayIcon(QWidget* owner) : QObject(owner), m_owner(owner) {}
TCoolTrayIcon::~TCoolTrayIcon() = default;

void TCoolTrayIcon::MinimizeApplication()
{
    m_owner->showMinimized(); // TODO(shell)
}
