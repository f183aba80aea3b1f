/*
 * Holds the one set of colour roles the program paints with, and the list of restyle steps that
 * rerun when the theme changes. A change takes two calls in order: setCurrent swaps the roles,
 * then notifyFollowers runs the registered steps, which read the new roles; the other way round
 * they would bake in the old colours. Style sheets and label colours both register through
 * followTheme, which ties a step to the life of its widget. The roles and the list are function
 * statics without a lock.
 */
#include "ui/widgets/theme_roles.h"

#include "controllers/app_themes.h"
#include "ui/theme_style.h"

#include <QLabel>
#include <QPointer>

#include <vector>

namespace tovrin::ui {

namespace {

// Holds the label's role as an int, and by being set at all marks the label as already registered
// with followTheme.
constexpr char kLabelRoleProperty[] = "tovrinLabelRole";

ThemeRoles &currentRoles()
{
    // Built on first use, so the dark theme is not asked for during static initialisation.
    static ThemeRoles roles = ThemeRoles::of(AppThemes::darkTheme());
    return roles;
}

struct Follower
{
    // Turns null when the object is destroyed, which is how a dead entry is told from a live one
    // before its step runs.
    QPointer<QObject> context;
    std::function<void()> restyle;
};

std::vector<Follower> &followers()
{
    static std::vector<Follower> list;
    return list;
}

// Drops the followers whose widgets are gone; called when the list has doubled since the last
// time, so a long session that makes and drops many widgets keeps the list short.
void pruneFollowers()
{
    // The list size after the last sweep. From 0 the first sweep comes at 64 entries; if 40
    // survive it, the next comes at 2 * 40 + 64 = 144.
    static std::size_t kept = 0;
    std::vector<Follower> &list = followers();
    if (list.size() < 2 * kept + 64) {
        return;
    }
    std::erase_if(list, [](const Follower &follower) { return follower.context.isNull(); });
    kept = list.size();
}

void paintLabelIn(QLabel *label, ThemeRole role)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ThemeRoles::current().color(role));
    label->setPalette(palette);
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
    roles.green = theme.dark ? QColor(0x81, 0xC7, 0x84) : QColor(0x1B, 0x5E, 0x20);
    roles.red = theme.dark ? QColor(0xFF, 0x8A, 0x80) : QColor(0xA9, 0x32, 0x26);
    roles.orange = theme.dark ? QColor(0xFF, 0xB7, 0x4D) : QColor(0x8A, 0x4B, 0x00);
    return roles;
}

const ThemeRoles &ThemeRoles::current()
{
    return currentRoles();
}

void ThemeRoles::setCurrent(const AppTheme &theme)
{
    // Assigns in place, so references handed out by current() stay valid and show the new colours.
    currentRoles() = of(theme);
}

void ThemeRoles::notifyFollowers()
{
    std::vector<Follower> &list = followers();
    std::erase_if(list, [](const Follower &follower) { return follower.context.isNull(); });
    // A restyle step may make widgets that follow the theme in turn: they start in the new
    // theme, so only the followers known before the first step run.
    const std::size_t known = list.size();
    // A step can reach followTheme, which may reallocate the list or prune it shorter, so the loop
    // goes by index and checks the size again.
    for (std::size_t i = 0; i < known && i < list.size(); ++i) {
        if (!list[i].context.isNull()) {
            // Runs a copy, because a reallocation during the step would move the stored function
            // while it executes.
            const std::function<void()> restyle = list[i].restyle;
            restyle();
        }
    }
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
    // Reached only by a value outside the enum, which a cast from int can produce.
    return onSurface;
}

QFont TextStyle::apply(QFont font) const
{
    // Qt wants a pixel size above zero: 13.5 rounds to 14, while 0.4 rounds to 0 and is raised to
    // 1.
    font.setPixelSize(qMax(1, qRound(pixelSize)));
    font.setWeight(weight);
    return font;
}

void followTheme(QObject *context, std::function<void()> restyle)
{
    restyle();
    pruneFollowers();
    followers().push_back({context, std::move(restyle)});
}

void setThemedStyleSheet(QWidget *widget, std::function<QString(const ThemeRoles &)> sheet)
{
    followTheme(widget, [widget, sheet = std::move(sheet)] {
        widget->setStyleSheet(sheet(ThemeRoles::current()));
    });
}

QLabel *styledLabel(const QString &text, const TextStyle &style, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(style.apply(label->font()));
    setLabelRole(label, style.role);
    return label;
}

void setLabelRole(QLabel *label, ThemeRole role)
{
    // Has to be read before the next line sets the property, or every label would seem registered.
    const bool following = label->property(kLabelRoleProperty).isValid();
    label->setProperty(kLabelRoleProperty, int(role));
    if (following) {
        paintLabelIn(label, role);
        return;
    }
    // The step reads the role from the property on each run, so a later setLabelRole changes what
    // this one step paints and adds no second follower.
    followTheme(label, [label] {
        paintLabelIn(label, ThemeRole(label->property(kLabelRoleProperty).toInt()));
    });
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
