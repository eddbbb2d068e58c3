#pragma once

#include <QJsonObject>
#include <QWidget>

class QLabel;
class QPlainTextEdit;

// What a console clock on the desk would show, with the line's health underneath.
class ClockWindow : public QWidget
{
    Q_OBJECT
public:
    explicit ClockWindow(const QString& title, QWidget* parent = nullptr);

    void showFrameTime(const QString& hhmmss);
    void showEvent(const QJsonObject& e);

signals:
    void closing();

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    QLabel* m_digits;
    QLabel* m_second;
    QPlainTextEdit* m_log;
};
