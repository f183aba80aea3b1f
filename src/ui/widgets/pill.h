#pragma once

#include "ui/widgets/theme_roles.h"

#include <QWidget>

class QPainter;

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

    // Draws a pill into box with painter, for delegates that paint rows without widgets.
    static void paint(QPainter &painter, const QRectF &box, const QString &text, const QColor &tone,
                      const QFont &font);
    // The size a pill with text takes in font.
    static QSizeF sizeFor(const QString &text, const QFont &font);

    // The font the label is drawn in.
    QFont labelFont() const;

    // A pill narrower than its text cuts the text with an ellipsis and shows it whole in its
    // tooltip.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateCutTooltip();

    QString m_text;
    // The tooltip the pill set itself for a cut text.
    QString m_cutTooltip;
    ThemeRole m_tone;
};

} // namespace tovrin::ui
