#include "ClockWindow.h"

#include "SimOutput.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

ClockWindow::ClockWindow(const QString& title, QWidget* parent)
    : QWidget(parent), m_digits(new QLabel(QStringLiteral("--:--:--"), this)), m_second(new QLabel(this)),
      m_log(new QPlainTextEdit(this))
{
    setWindowTitle(title);
    QFont big = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    big.setPointSize(72);
    big.setBold(true);
    m_digits->setFont(big);
    m_digits->setAlignment(Qt::AlignCenter);
    m_digits->setStyleSheet(QStringLiteral("QLabel { background: black; color: #ff3020; padding: 12px; }"));
    m_second->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_second->setWordWrap(true);
    m_log->setReadOnly(true);
    m_log->setMaximumBlockCount(1000);
    m_log->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_digits);
    layout->addWidget(m_second);
    layout->addWidget(m_log, 1);
    resize(760, 480);
}

void ClockWindow::showFrameTime(const QString& hhmmss)
{
    m_digits->setText(hhmmss);
}

void ClockWindow::showEvent(const QJsonObject& e)
{
    const QString line = SimOutput::textLine(e);
    if (e.value(QStringLiteral("type")).toString() != QLatin1String("second")) {
        m_log->appendPlainText(line);
        return;
    }
    m_second->setText(line);
    // Digits dim while no frame arrives: the clock would be standing still.
    const bool fed = e.value(QStringLiteral("frames")).toInt() > 0;
    m_digits->setStyleSheet(
        fed ? QStringLiteral("QLabel { background: black; color: #ff3020; padding: 12px; }")
            : QStringLiteral("QLabel { background: black; color: #502020; padding: 12px; }"));
}

void ClockWindow::closeEvent(QCloseEvent* e)
{
    emit closing();
    e->accept();
}
