/*
 * Draws icons as text: the icon's name is painted in the icon font, whose ligatures turn it into
 * one glyph. The engine behind a QIcon holds the name and a function that gives the colour, and
 * calls that function at each paint, so a role's icon takes the current theme's colour the next
 * time it is drawn. A label holds a finished pixmap instead, so showIcon() keeps its inputs as
 * properties of the label and draws from them again when the theme changes.
 */
#include "ui/widgets/pane_fonts.h"

#include "ui/widgets/theme_roles.h"

#include <QFontDatabase>
#include <QIconEngine>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

#include <functional>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

constexpr char kIconProperty[] = "tovrinIcon";
constexpr char kIconRoleProperty[] = "tovrinIconRole";
constexpr char kIconSizeProperty[] = "tovrinIconSize";

const QString kIconFamily = u"Material Icons"_s;

// Draws one glyph of the icon font at whatever size and scale it is asked for.
class GlyphIconEngine final : public QIconEngine
{
public:
    GlyphIconEngine(QString name, std::function<QColor()> color)
        : m_name(std::move(name))
        , m_color(std::move(color))
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        QFont font(kIconFamily);
        // The shorter side sets the glyph's size, so a rect of 24 by 16 gives 16 pixels. The floor
        // of 1 is there because QFont takes no pixel size of zero or less.
        font.setPixelSize(std::max(1, std::min(rect.width(), rect.height())));
        font.setStyleStrategy(QFont::PreferAntialias);
        QColor color = m_color();
        if (mode == QIcon::Disabled) {
            // Scales the alpha the colour already has: 0.5 becomes 0.19, not 0.38.
            color.setAlphaF(color.alphaF() * 0.38f);
        }
        painter->save();
        painter->setRenderHint(QPainter::TextAntialiasing);
        painter->setFont(font);
        painter->setPen(color);
        painter->drawText(rect, Qt::AlignCenter, m_name);
        painter->restore();
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    // QIcon hands the size in device pixels here.
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override
    {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        pixmap.setDevicePixelRatio(scale);
        QPainter painter(&pixmap);
        // The ratio set above makes the painter work in logical pixels, so the rect must be
        // logical too: 40 device pixels at scale 2 are painted as 20 by 20 and fill the pixmap.
        paint(&painter, QRect(QPoint(0, 0), pixmap.deviceIndependentSize().toSize()), mode, state);
        return pixmap;
    }

    QIconEngine *clone() const override { return new GlyphIconEngine(m_name, m_color); }
    QString key() const override { return u"tovrin.glyph"_s; }

private:
    QString m_name;
    std::function<QColor()> m_color;
};

} // namespace

QFont PaneFonts::monospace(qreal pixelSize)
{
    QFont font;
    font.setFamilies({u"Consolas"_s, u"DejaVu Sans Mono"_s,
                      QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPixelSize(std::max(1, qRound(pixelSize)));
    return font;
}

QString PaneFonts::iconFamily()
{
    return kIconFamily;
}

QIcon PaneFonts::icon(const QString &name, ThemeRole role)
{
    return QIcon(new GlyphIconEngine(name, [role] { return ThemeRoles::current().color(role); }));
}

QIcon PaneFonts::icon(const QString &name, const QColor &color)
{
    return QIcon(new GlyphIconEngine(name, [color] { return color; }));
}

void PaneFonts::showIcon(QLabel *label, const QString &name, ThemeRole role, int size)
{
    // Read before the property is set below, since its presence tells that an earlier call has
    // already registered this label for theme changes. Without the check each new icon would add
    // another registration.
    const bool following = label->property(kIconProperty).isValid();
    label->setProperty(kIconProperty, name);
    label->setProperty(kIconRoleProperty, int(role));
    label->setProperty(kIconSizeProperty, size);
    // Captures the label alone and reads the rest back from its properties, so the function
    // registered by the first call draws whatever the latest call asked for.
    const auto draw = [label] {
        const int side = label->property(kIconSizeProperty).toInt();
        label->setPixmap(icon(label->property(kIconProperty).toString(),
                              ThemeRole(label->property(kIconRoleProperty).toInt()))
                             .pixmap(QSize(side, side), label->devicePixelRatioF()));
    };
    if (following) {
        draw();
    } else {
        followTheme(label, draw);
    }
}

} // namespace tovrin::ui
