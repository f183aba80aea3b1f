#pragma once

#include <QComboBox>

namespace tovrin::ui {

// A drop-down that asks for a preferred width, may be narrowed down to its minimum width, and
// then shows its current entry cut with an ellipsis, the whole entry in its tooltip.
class ElidedComboBox final : public QComboBox
{
    Q_OBJECT

public:
    explicit ElidedComboBox(QWidget *parent = nullptr);

    // The width the box asks for (and takes at most).
    void setPreferredWidth(int width);
    // The current entry as drawn at the current width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QRect textField() const;
    void updateCutTooltip();

    int m_preferredWidth = 220;
    // The tooltip the box set itself for a cut entry.
    QString m_cutTooltip;
};

} // namespace tovrin::ui
