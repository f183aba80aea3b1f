#pragma once

#include <QWidget>

class QVariantAnimation;

namespace tovrin::ui {

// A small turning ring in the primary colour that shows work in progress; it turns only while
// visible.
class BusyRing final : public QWidget
{
    Q_OBJECT

public:
    explicit BusyRing(int diameter = 16, QWidget *parent = nullptr);

    QSize sizeHint() const override { return QSize(m_diameter, m_diameter); }
    bool isTurning() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_diameter;
    qreal m_angle = 0;
    QVariantAnimation *m_animation = nullptr;
};

} // namespace tovrin::ui
