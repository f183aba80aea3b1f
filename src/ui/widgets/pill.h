#pragma once

#include "ui/widgets/theme_roles.h"

#include <QWidget>

namespace tovrin::ui {

// A small status pill: a dot and a label in one tone on a faint tint of it.
class Pill final : public QWidget
{
    Q_OBJECT

public:
    explicit Pill(const QString &text = {}, ThemeRole tone = ThemeRole::primary,
                  QWidget *parent = nullptr);

    void setText(const QString &text);
    const QString &text() const { return m_text; }
    void setTone(ThemeRole tone);
    ThemeRole tone() const { return m_tone; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont labelFont() const;

    QString m_text;
    ThemeRole m_tone;
};

} // namespace tovrin::ui
