#pragma once

#include <QStringList>
#include <QWidget>

class QAbstractButton;
class QButtonGroup;

namespace tovrin::ui {

// A row of joined segments of which at most one is selected; none selected is allowed (index
// -1). A click on a segment selects it and reports the new index. A segment given an icon
// (segment(i)->setIcon) shows it before its label.
class SegmentedChoice final : public QWidget
{
    Q_OBJECT

public:
    explicit SegmentedChoice(const QStringList &labels = {}, QWidget *parent = nullptr);

    void setLabels(const QStringList &labels);
    int count() const;
    int selectedIndex() const { return m_selected; }
    // -1 (or any index outside the segments) selects none. Does not signal.
    void setSelectedIndex(int index);
    QAbstractButton *segment(int index) const;

Q_SIGNALS:
    // The user picked a segment.
    void selected(int index);

private:
    void restyle();

    QButtonGroup *m_group = nullptr;
    int m_selected = -1;
};

} // namespace tovrin::ui
