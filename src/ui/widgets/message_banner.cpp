/*
 * Shows a message row whose frame, tint, icon and action buttons take their colour from one theme
 * role. paintEvent reads the theme afresh for frame and tint, but the label and the buttons carry
 * style sheets with the colours written in. The constructor, setTone, addAction and a palette
 * change therefore all call restyle to rebuild those sheets.
 */
#include "ui/widgets/message_banner.h"

#include "ui/widgets/icon_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

constexpr qreal kRadius = 12;
constexpr int kIconSize = 20;
// How much of the tone tints the surface behind the text: enough to set the banner apart, little
// enough that body text keeps its contrast in both themes.
constexpr qreal kTintOpacity = 0.10;

// Scales the colour's own alpha rather than replacing it: 0.5 at opacity 0.1 gives 0.05.
QColor withOpacity(QColor color, qreal opacity)
{
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

// Relative luminance as the web's contrast rules define it.
qreal luminance(const QColor &color)
{
    const auto channel = [](qreal value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    // The weights sum to 1, so black gives 0 and white gives 1.
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF())
           + 0.0722 * channel(color.blueF());
}

qreal contrast(const QColor &a, const QColor &b)
{
    const qreal la = luminance(a);
    const qreal lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. Equal colours
    // give 1, black and white give 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The tint over the surface, as one opaque colour.
QColor tinted(const QColor &surface, const QColor &tone)
{
    // Uses the same opacity as the brush in paintEvent, so contrast is measured against what is
    // really painted. A base of 1 under a tone of 0 gives 0.9.
    const auto mix = [](qreal base, qreal over) {
        return base * (1 - kTintOpacity) + over * kTintOpacity;
    };
    return QColor::fromRgbF(float(mix(surface.redF(), tone.redF())),
                            float(mix(surface.greenF(), tone.greenF())),
                            float(mix(surface.blueF(), tone.blueF())));
}

} // namespace

MessageBanner::MessageBanner(Kind kind, QWidget *parent)
    : QFrame(parent)
    , m_kind(kind)
    , m_tone(kind == Kind::error ? ThemeRole::error : ThemeRole::orange)
{
    setObjectName(kind == Kind::error ? u"banner.error"_s : u"banner.warning"_s);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    m_icon = new IconView(kind == Kind::error ? u"error"_s : u"warning"_s, m_tone, kIconSize, this);
    m_label = new QLabel(this);
    m_label->setObjectName(u"banner.text"_s);
    m_label->setWordWrap(true);
    // Markup in a message is shown as typed instead of being interpreted.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 10, 10, 10);
    layout->setSpacing(12);
    layout->addWidget(m_icon, 0, Qt::AlignTop);
    layout->addWidget(m_label, 1, Qt::AlignVCenter);
    // Comes last because restyle needs the label to exist.
    restyle();
}

void MessageBanner::setTone(ThemeRole tone)
{
    if (tone == m_tone) {
        return;
    }
    // Set before restyle, which reads it. The update below is for the frame and the tint, which no
    // style sheet covers.
    m_tone = tone;
    m_icon->setRole(tone);
    restyle();
    update();
}

QString MessageBanner::text() const
{
    return m_label->text();
}

void MessageBanner::setText(const QString &text)
{
    m_label->setText(text);
}

QPushButton *MessageBanner::addAction(const QString &text)
{
    auto *button = new QPushButton(text, this);
    // In a QDialog, an auto-default button could be pressed by Enter typed in another field.
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    // The cast holds because the constructor installs a QHBoxLayout; that layout must not be
    // replaced by another kind.
    static_cast<QHBoxLayout *>(layout())->addWidget(button, 0, Qt::AlignVCenter);
    m_actions.append(button);
    restyle();
    return button;
}

void MessageBanner::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        restyle();
    }
}

void MessageBanner::paintEvent(QPaintEvent *)
{
    const ThemeRoles &roles = ThemeRoles::current();
    const QColor tone = roles.color(m_tone);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(tone, 1));
    painter.setBrush(withOpacity(tone, kTintOpacity));
    // The half-pixel inset centres the one-pixel border on whole pixels and keeps it inside the
    // widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
}

void MessageBanner::restyle()
{
    const ThemeRoles &roles = ThemeRoles::current();
    const QColor tone = roles.color(m_tone);
    // Actions speak in the banner's colour where it reads well on the tint (orange on a light
    // surface does not), else in the text colour.
    const QColor behind = tinted(roles.surface, tone);
    // 4.5 is the least ratio the web's rules accept for normal text; a tone that reaches only 3
    // gives way to the text colour.
    const QColor actionColor = contrast(tone, behind) >= 4.5 ? tone : roles.onSurface;
    m_label->setStyleSheet(u"color: "_s + cssRgba(roles.onSurface) + u";"_s);
    for (QPushButton *button : std::as_const(m_actions)) {
        button->setStyleSheet(
            u"QPushButton { background: transparent; color: %1; border: none; border-radius: 16px;"
            " padding: 6px 14px; font-weight: 600; }"
            " QPushButton:hover { background: %2; }"
            " QPushButton:focus { border: 2px solid %1; }"
            " QPushButton:disabled { color: %3; }"_s.arg(
                cssRgba(actionColor), cssRgba(withOpacity(tone, 0.14)),
                cssRgba(withOpacity(roles.onSurface, 0.38))));
    }
}

} // namespace tovrin::ui
