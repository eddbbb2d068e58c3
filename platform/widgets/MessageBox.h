#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

// Every message box of the program goes through here, so a test can answer it in advance and read
// what it said instead of being blocked by a modal box.
class MessageBoxes
{
public:
    // Standard information box with one OK button; returns the button pressed.
    static QMessageBox::StandardButton information(QWidget* parent, const QString& title,
                                                   const QString& text);

    // The next box is not shown: it returns this answer at once.
    static void setNextAnswer(QMessageBox::StandardButton button);
    static void clearNextAnswer();
    // What the last box (shown or answered in advance) said.
    static QString lastTitle();
    static QString lastText();
    static int shownCount();

private:
    static QMessageBox::StandardButton m_nextAnswer;
    static QString m_lastTitle;
    static QString m_lastText;
    static int m_count;
};
