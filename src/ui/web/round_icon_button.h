#pragma once

#include "ui/widgets/theme_roles.h"

#include <QAbstractButton>

namespace tovrin::ui {

// A round, raised button with one icon glyph, on a slightly translucent surface so the page
// under it shows through a little.
class RoundIconButton final : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int kDiameter = 36;

    explicit RoundIconButton(QWidget *parent = nullptr);

    // The glyph's name in the icon font and the role of its colour.
    void setGlyph(const QString &name, ThemeRole role);
    const QString &glyph() const { return m_glyph; }
    ThemeRole glyphRole() const { return m_role; }

    QSize sizeHint() const override { return {kDiameter, kDiameter}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_glyph;
    ThemeRole m_role = ThemeRole::onSurfaceVariant;
};

} // namespace tovrin::ui
