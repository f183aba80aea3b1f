#include "ui/widgets/theme_roles.h"

#include "controllers/app_themes.h"
#include "ui/theme_style.h"

#include <QLabel>

namespace tovrin::ui {

namespace {

ThemeRoles &currentRoles()
{
    static ThemeRoles roles = ThemeRoles::of(AppThemes::darkTheme());
    return roles;
}

} // namespace

ThemeRoles ThemeRoles::of(const AppTheme &theme)
{
    const ThemeStyle style(theme);
    ThemeRoles roles;
    roles.dark = theme.dark;
    roles.primary = style.primary();
    roles.onPrimary = style.onPrimary();
    roles.primaryContainer = QColor::fromRgba(theme.primaryContainer);
    roles.onSurface = QColor::fromRgba(theme.onSurface);
    roles.onSurfaceVariant = QColor::fromRgba(theme.onSurfaceVariant);
    roles.outline = QColor::fromRgba(theme.outline);
    roles.outlineVariant = QColor::fromRgba(theme.outlineVariant);
    roles.surface = QColor::fromRgba(theme.surface);
    roles.surfaceContainerLowest = QColor::fromRgba(theme.surfaceContainerLowest);
    roles.surfaceContainerLow = QColor::fromRgba(theme.surfaceContainerLow);
    roles.surfaceContainer = QColor::fromRgba(theme.surfaceContainer);
    roles.surfaceContainerHigh = QColor::fromRgba(theme.surfaceContainerHigh);
    roles.surfaceContainerHighest = QColor::fromRgba(theme.surfaceContainerHighest);
    roles.error = QColor::fromRgba(theme.error);
    return roles;
}

const ThemeRoles &ThemeRoles::current()
{
    return currentRoles();
}

void ThemeRoles::setCurrent(const AppTheme &theme)
{
    currentRoles() = of(theme);
}

QColor ThemeRoles::color(ThemeRole role) const
{
    switch (role) {
    case ThemeRole::primary:
        return primary;
    case ThemeRole::onPrimary:
        return onPrimary;
    case ThemeRole::primaryContainer:
        return primaryContainer;
    case ThemeRole::onSurface:
        return onSurface;
    case ThemeRole::onSurfaceVariant:
        return onSurfaceVariant;
    case ThemeRole::outline:
        return outline;
    case ThemeRole::outlineVariant:
        return outlineVariant;
    case ThemeRole::surface:
        return surface;
    case ThemeRole::surfaceContainerLowest:
        return surfaceContainerLowest;
    case ThemeRole::surfaceContainerLow:
        return surfaceContainerLow;
    case ThemeRole::surfaceContainer:
        return surfaceContainer;
    case ThemeRole::surfaceContainerHigh:
        return surfaceContainerHigh;
    case ThemeRole::surfaceContainerHighest:
        return surfaceContainerHighest;
    case ThemeRole::error:
        return error;
    case ThemeRole::green:
        return green;
    case ThemeRole::red:
        return red;
    case ThemeRole::orange:
        return orange;
    }
    return onSurface;
}

QFont TextStyle::apply(QFont font) const
{
    font.setPixelSize(qMax(1, qRound(pixelSize)));
    font.setWeight(weight);
    return font;
}

QLabel *styledLabel(const QString &text, const TextStyle &style, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(style.apply(label->font()));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ThemeRoles::current().color(style.role));
    label->setPalette(palette);
    return label;
}

QString cssRgba(const QColor &color)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

} // namespace tovrin::ui
