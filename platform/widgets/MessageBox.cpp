/*
 * Records what each box says, then either returns an answer set beforehand or shows a modal box
 * and returns its result. The state is static, so the whole program shares it and it lasts from
 * call to call. A prepared answer serves one call only.
 */
#include "MessageBox.h"

#include <QWidget>

// NoButton means that no answer is waiting, so it cannot itself be prepared as one.
QMessageBox::StandardButton MessageBoxes::m_nextAnswer = QMessageBox::NoButton;
QString MessageBoxes::m_lastTitle;
QString MessageBoxes::m_lastText;
int MessageBoxes::m_count = 0;

QMessageBox::StandardButton MessageBoxes::information(QWidget* parent, const QString& title,
                                                      const QString& text)
{
    // Recorded before the modal box opens, with the carriage returns kept as given.
    m_lastTitle = title;
    m_lastText = text;
    ++m_count;
    if (m_nextAnswer != QMessageBox::NoButton) {
        const auto answer = m_nextAnswer;
        m_nextAnswer = QMessageBox::NoButton;
        return answer;
    }
    // Line breaks in the program's texts are single carriage returns.
    QString shown = text;
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // centred on the screen rather than over the window, and modal for the whole program
    QMessageBox box(QMessageBox::Information, title, shown, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    if (parent)
        box.setWindowIcon(parent->windowIcon());
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void MessageBoxes::setNextAnswer(QMessageBox::StandardButton button)
{
    m_nextAnswer = button;
}

void MessageBoxes::clearNextAnswer()
{
    m_nextAnswer = QMessageBox::NoButton;
}

QString MessageBoxes::lastTitle()
{
    return m_lastTitle;
}

QString MessageBoxes::lastText()
{
    return m_lastText;
}

int MessageBoxes::shownCount()
{
    return m_count;
}
