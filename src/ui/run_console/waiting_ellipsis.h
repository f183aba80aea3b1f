#pragma once

#include "ui/widgets/theme_roles.h"

#include <QWidget>

class QVariantAnimation;

namespace tovrin::ui {

// Three pulsing dots that stand for a reply still being written. Read by assistive technology
// as "Waiting for response"; the animation runs only while the dots are shown.
class WaitingEllipsis final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kDotSize = 5;
    static constexpr int kDotGap = 4;
    static constexpr int kBoxWidth = 26;
    static constexpr int kPeriodMs = 900;

    explicit WaitingEllipsis(QWidget *parent = nullptr);

    // The dots take their colour from the style's role and their box height from its size.
    void setTextStyle(const TextStyle &style);

    // The opacity of dot index (0 to 2) at phase t (0 to 1) of the animation.
    static double dotOpacity(double t, int index);
    // The phase the dots show now.
    double phase() const;
    bool isAnimating() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    TextStyle m_style;
    QVariantAnimation *m_animation;
};

} // namespace tovrin::ui
