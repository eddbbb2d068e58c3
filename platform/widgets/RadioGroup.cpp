/*
 * Keeps the buttons' checked states in step with one index. Clicks and program calls both go
 * through SetItemIndex, which emits OnClick only on a change; the click handler adds the signal
 * for a repeated click. Arrange fills column by column and runs again on each resize.
 */
#include "RadioGroup.h"

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent)
    : QGroupBox(caption, parent), m_columns(qMax(1, columns))
{
    m_group.setExclusive(false); // allows the "nothing selected" state
    for (int i = 0; i < items.size(); ++i) {
        auto* b = new QRadioButton(items[i], this);
        b->setAutoExclusive(false);
        m_group.addButton(b, i);
        m_buttons << b;
    }
    connect(&m_group, &QButtonGroup::idClicked, this, [this](int id) {
        // a click on the selected button keeps it selected and still counts as a click
        const bool changed = id != m_index;
        SetItemIndex(id);
        if (!changed)
            emit OnClick();
    });
    Arrange();
}

void TRadioGroup::SetItemIndex(int index)
{
    if (index < -1 || index >= m_buttons.size())
        index = -1;
    // Needed even for an unchanged index: a click on the selected button has just unchecked it.
    for (int i = 0; i < m_buttons.size(); ++i)
        m_buttons[i]->setChecked(i == index);
    if (index == m_index)
        return;
    m_index = index;
    emit OnClick();
}

void TRadioGroup::resizeEvent(QResizeEvent* e)
{
    QGroupBox::resizeEvent(e);
    Arrange();
}

void TRadioGroup::Arrange()
{
    if (m_buttons.isEmpty())
        return;
    // Rounded up: 5 buttons in 2 columns give 3 rows, so index 3 lands in column 1, row 0.
    const int rows = (m_buttons.size() + m_columns - 1) / m_columns;
    const int left = 8, top = 14, bottom = 4;
    const int colWidth = (width() - left) / m_columns;
    const int rowHeight = qMax(1, (height() - top - bottom) / rows);
    for (int i = 0; i < m_buttons.size(); ++i) {
        const int col = i / rows, row = i % rows;
        m_buttons[i]->setGeometry(left + col * colWidth, top + row * rowHeight, colWidth - 2,
                                  qMin(rowHeight, 17));
    }
}
