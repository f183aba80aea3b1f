#pragma once

#include <QWidget>

class QVariantAnimation;

namespace tovrin::ui {

// "Planner is thinking" followed by three dots that blink in turn, shown under the planner
// console's messages while a turn runs. Assistive technology is told when it appears; the
// animation runs only while it is shown.
class PlannerThinkingIndicator final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kPeriodMs = 900;
    static constexpr int kDotSize = 5;
    static constexpr int kDotGap = 4;

    explicit PlannerThinkingIndicator(QWidget *parent = nullptr);

    // The opacity of dot index (0 to 2) at phase t of the animation: full while the fractional
    // part of t + index / 3 is below one half, 0.32 otherwise.
    static double dotOpacity(double t, int index);
    double phase() const;
    bool isAnimating() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QFont labelFont() const;

    QVariantAnimation *m_animation;
};

} // namespace tovrin::ui
