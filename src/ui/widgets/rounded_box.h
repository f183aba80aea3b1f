#pragma once

#include "ui/widgets/theme_roles.h"

#include <QWidget>

#include <optional>

namespace tovrin::ui {

// A rounded surface in one colour role, with an optional thin outline; colours are read when
// painted, so it follows the theme.
class RoundedBox final : public QWidget
{
    Q_OBJECT

public:
    RoundedBox(ThemeRole fill, std::optional<ThemeRole> outline, int radius,
               QWidget *parent = nullptr);

    ThemeRole fill() const { return m_fill; }
    void setFill(ThemeRole fill);
    const std::optional<ThemeRole> &outline() const { return m_outline; }
    void setOutline(std::optional<ThemeRole> outline);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ThemeRole m_fill;
    std::optional<ThemeRole> m_outline;
    int m_radius;
};

} // namespace tovrin::ui
