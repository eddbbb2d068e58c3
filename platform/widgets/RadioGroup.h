#pragma once

#include <QButtonGroup>
#include <QGroupBox>
#include <QList>
#include <QRadioButton>
#include <QStringList>

// A captioned group of radio buttons in columns with one selected index (-1 for none). A change of
// index, by the user or by SetItemIndex, emits OnClick.
class TRadioGroup : public QGroupBox
{
    Q_OBJECT
public:
    TRadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent = nullptr);

    int ItemIndex() const { return m_index; }
    void SetItemIndex(int index);
    int Count() const { return m_buttons.size(); }
    QRadioButton* Button(int i) const { return m_buttons.value(i); }

signals:
    void OnClick();

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void Arrange();

    QButtonGroup m_group;
    QList<QRadioButton*> m_buttons;
    int m_columns;
    int m_index = -1;
};
