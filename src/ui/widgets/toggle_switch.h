#pragma once

#include <QAbstractButton>

namespace tovrin::ui {

// An on/off switch: a rounded track with a round thumb, the track in the primary colour while on.
class ToggleSwitch final : public QAbstractButton
{
    Q_OBJECT

public:
    explicit ToggleSwitch(QWidget *parent = nullptr);

    QSize sizeHint() const override { return QSize(40, 22); }

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace tovrin::ui
