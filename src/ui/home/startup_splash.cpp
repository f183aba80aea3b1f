/*
 * Paints the backdrop by hand and lays a centred column of badge and labels over it. Backdrop and
 * badge read the theme from the shared ThemeNotifier while they paint, so for them a theme change
 * needs no more than a repaint. The labels keep their colour in a palette instead, which
 * applyTheme has to rewrite. The constructor therefore builds the children first, then connects to
 * the notifier and calls applyTheme once for the first colours.
 */
#include "ui/home/startup_splash.h"

#include "controllers/theme_notifier.h"
#include "ui/theme_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

constexpr int kColumnWidth = 720;
constexpr int kBadgeSize = 72;

// One soft round glow: the colour fading out from the centre to the rim.
void paintGlow(QPainter &painter, QPointF centre, qreal radius, QColor colour)
{
    // The alpha falls from 0.34 in the centre to 0.12 at 55% of the radius and 0 at the rim, so
    // the ellipse has no visible edge. The colour is a copy, which is why it can be changed
    // between the stops.
    QRadialGradient gradient(centre, radius);
    colour.setAlphaF(0.34f);
    gradient.setColorAt(0.0, colour);
    colour.setAlphaF(0.12f);
    gradient.setColorAt(0.55, colour);
    colour.setAlphaF(0.0f);
    gradient.setColorAt(1.0, colour);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(centre, radius, radius);
}

// A four-pointed sparkle with a small companion, inside rect.
QPainterPath sparklePath(const QRectF &rect)
{
    // Four curves run from tip to tip at distance r. Using the centre as the control point pulls
    // the sides inwards, which gives the star its thin points.
    const auto star = [](QPointF c, qreal r) {
        QPainterPath path;
        path.moveTo(c.x(), c.y() - r);
        path.quadTo(c, QPointF(c.x() + r, c.y()));
        path.quadTo(c, QPointF(c.x(), c.y() + r));
        path.quadTo(c, QPointF(c.x() - r, c.y()));
        path.quadTo(c, QPointF(c.x(), c.y() - r));
        return path;
    };
    // Both stars are sized by the width alone, so rect should be square. For a side of 40 the
    // large star has radius 14.4 and sits 2.4 left of and below the centre; the small one has
    // radius 5.6 and sits 10.4 right of and above it, so both stay inside.
    const qreal size = rect.width();
    QPainterPath path = star(rect.center() + QPointF(-size * 0.06, size * 0.06), size * 0.36);
    path.addPath(star(rect.center() + QPointF(size * 0.26, -size * 0.26), size * 0.14));
    return path;
}

// The rounded badge with a primary-to-tertiary gradient holding the sparkle.
class SplashBadge final : public QWidget
{
public:
    SplashBadge(ThemeNotifier &themes, QWidget *parent)
        : QWidget(parent)
        , m_themes(themes)
    {
        setFixedSize(kBadgeSize, kBadgeSize);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ThemeStyle style(m_themes.theme());
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(QPointF(0, 0), QPointF(width(), height()));
        gradient.setColorAt(0, style.primary());
        gradient.setColorAt(1, style.tertiary());
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawRoundedRect(rect(), 22, 22);
        painter.setBrush(style.onPrimary());
        // Taking 16 off each side of the 72 square leaves a 40 square for the sparkle.
        painter.drawPath(sparklePath(QRectF(rect()).adjusted(16, 16, -16, -16)));
    }

private:
    ThemeNotifier &m_themes;
};

} // namespace

StartupSplash::StartupSplash(ThemeNotifier &themes, QWidget *parent)
    : QWidget(parent)
    , m_themes(themes)
{
    setObjectName(u"startupSplash"_s);

    auto *column = new QWidget(this);
    column->setObjectName(u"startupColumn"_s);
    column->setMaximumWidth(kColumnWidth);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setSpacing(18);

    m_badge = new SplashBadge(themes, column);

    m_title = new QLabel(u"Tovrin AI\nStudio"_s, column);
    m_title->setObjectName(u"startupTitle"_s);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(56);
    titleFont.setBold(true);
    m_title->setFont(titleFont);

    m_tagline = new QLabel(
        u"Desktop agents, intentional workflows, and local execution in one place."_s, column);
    m_tagline->setObjectName(u"startupTagline"_s);
    m_tagline->setWordWrap(true);
    QFont taglineFont = m_tagline->font();
    taglineFont.setPixelSize(18);
    m_tagline->setFont(taglineFont);

    m_status = new QLabel(u"Preparing your workspace and restoring the studio surface."_s, column);
    m_status->setObjectName(u"startupStatus"_s);
    m_status->setWordWrap(true);
    QFont statusFont = m_status->font();
    statusFont.setPixelSize(15);
    m_status->setFont(statusFont);

    columnLayout->addWidget(m_badge);
    columnLayout->addSpacing(6);
    columnLayout->addWidget(m_title);
    columnLayout->addWidget(m_tagline);
    columnLayout->addWidget(m_status);

    // The column takes up to its width in the middle; the stretches share what is left.
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    // In a window 1000 wide the margins leave 904: the column stops at 720 and the stretches get
    // about 92 each. In a narrow window the 100 to 1 ratio gives the column nearly the whole row.
    row->addWidget(column, 100); // grows first, up to its maximum width
    row->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(48, 48, 48, 48);
    layout->addStretch();
    layout->addLayout(row);
    layout->addStretch();

    connect(&themes, &ThemeNotifier::themeChanged, this, &StartupSplash::applyTheme);
    applyTheme();
}

// Needs the labels and the badge to exist, so the constructor calls it last.
void StartupSplash::applyTheme()
{
    const AppTheme &theme = m_themes.theme();
    const auto setTextColour = [](QLabel *label, quint32 argb) {
        // Works on a copy of the label's own palette, so roles other than the text colour keep
        // their values.
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, QColor::fromRgba(argb));
        label->setPalette(palette);
    };
    setTextColour(m_title, theme.onSurface);
    setTextColour(m_tagline, theme.onSurfaceVariant);
    setTextColour(m_status, theme.onSurfaceVariant);
    // Setting a palette repaints a label, but the backdrop and the badge hold no colours of their
    // own and must be asked to paint again.
    update();
    m_badge->update();
}

void StartupSplash::paintEvent(QPaintEvent *)
{
    const AppTheme &theme = m_themes.theme();
    const ThemeStyle style(theme);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    // The backdrop fills the whole widget and has to come first, since the glows and the square
    // are blended over it.
    QLinearGradient backdrop(QPointF(0, 0), QPointF(width(), height()));
    backdrop.setColorAt(0, style.color(theme.surface));
    backdrop.setColorAt(0.6, style.color(theme.surfaceContainerLowest));
    backdrop.setColorAt(1, style.color(theme.surfaceContainerLow));
    painter.fillRect(rect(), backdrop);

    // The radius follows the longer side, so the glows keep their reach in a wide or a tall
    // window: 1280 by 800 gives 537.6.
    const qreal glow = qMax(width(), height()) * 0.42;
    paintGlow(painter, QPointF(width() * 0.86, height() * 0.1), glow, style.primary());
    paintGlow(painter, QPointF(width() * 0.12, height() * 0.92), glow, style.tertiary());

    // The tilted rounded square behind the column, a quiet shape in the container shade.
    painter.save();
    // The origin moves to the square's centre before the rotation, so the square turns about its
    // own middle. In the reverse order the position itself would swing about the window's corner.
    painter.translate(width() * 0.82, height() * 0.72);
    painter.rotate(-14);
    QColor fill = style.color(theme.surfaceContainerHigh);
    fill.setAlphaF(0.45f);
    QColor edge = style.color(theme.outlineVariant);
    edge.setAlphaF(0.6f);
    painter.setPen(QPen(edge, 1));
    painter.setBrush(fill);
    // Follows the shorter side: 1280 by 800 gives 224, drawn from -112 to 112 around the moved
    // origin.
    const qreal side = qMin(width(), height()) * 0.28;
    painter.drawRoundedRect(QRectF(-side / 2, -side / 2, side, side), 36, 36);
    painter.restore();
}

} // namespace tovrin::ui
