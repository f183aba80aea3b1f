#include "ui/widgets/button_style.h"

#include "ui/widgets/theme_roles.h"

#include <QPushButton>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

QString css(QColor color, qreal opacity = 1.0)
{
    color.setAlphaF(float(color.alphaF() * opacity));
    return cssRgba(color);
}

constexpr char kLookProperty[] = "tovrinButtonLook";
constexpr char kToneProperty[] = "tovrinButtonTone";

void dress(QPushButton *button, ButtonLook look, ThemeRole toneRole)
{
    const ThemeRoles &roles = ThemeRoles::current();
    const QColor tone = roles.color(toneRole);
    const bool raised = look == ButtonLook::raised;
    const bool tonal = look == ButtonLook::tonal;
    const QString border =
        look == ButtonLook::outlined ? u"1px solid "_s + css(roles.outline) : u"none"_s;
    button->setCursor(Qt::PointingHandCursor);
    // Qt draws square corners when two radii exceed the button's side: 14 rounds the shortest
    // kit button (30 high, borderless) as fully as the tallest.
    button->setStyleSheet(
        u"QPushButton { background: %1; color: %2; border: %3; border-radius: 14px;"
        " padding: 8px 18px; font-weight: 600; }"
        " QPushButton:hover { background: %4; }"
        " QPushButton:focus { border: 2px solid %5; }"
        " QPushButton:disabled { background: %6; color: %7; }"_s.arg(
            raised  ? css(tone)
            : tonal ? css(roles.primaryContainer)
                    : u"transparent"_s,
            css(raised  ? roles.onPrimary
                : tonal ? roles.onSurface
                        : tone),
            border,
            raised  ? css(tone, 0.85)
            : tonal ? css(roles.primaryContainer, 0.8)
                    : css(tone, 0.12),
            css(roles.onSurfaceVariant),
            raised || tonal ? css(roles.onSurface, 0.12) : u"transparent"_s,
            css(roles.onSurface, 0.38)));
}

} // namespace

void ButtonStyle::apply(QPushButton *button, ButtonLook look, ThemeRole tone)
{
    const bool following = button->property(kLookProperty).isValid();
    button->setProperty(kLookProperty, int(look));
    button->setProperty(kToneProperty, int(tone));
    if (following) {
        dress(button, look, tone);
        return;
    }
    followTheme(button, [button] {
        dress(button, ButtonLook(button->property(kLookProperty).toInt()),
              ThemeRole(button->property(kToneProperty).toInt()));
    });
}

} // namespace tovrin::ui
