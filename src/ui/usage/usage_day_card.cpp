/*
 * Presents one day as a rounded card: a header row that acts as a button, and a body of model
 * entries built from the stored texts. A click on the header, by mouse or key, runs
 * UsageDayCard::setExpanded, which keeps the card's flag, the header's arrow and the body's
 * visibility in step. The header holds its own copy of the flag for painting the arrow. Painted
 * colours are read from ThemeRoles at paint time, while the texts leave their colours to
 * UsageLabel.
 */
#include "ui/usage/usage_day_card.h"

#include "ui/usage/usage_label.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/theme_roles.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

constexpr int kRadius = 12;
constexpr int kArrow = 20;
constexpr int kDayCardPadding = 12;

// The header of a day card: the whole row toggles the card.
class DayCardHeader final : public QAbstractButton
{
public:
    DayCardHeader(const UsageDayTexts &texts, QWidget *parent)
        : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // The button has no text of its own, so its name for assistive tools is joined from both
        // labels: "Monday" and "3 calls" give "Monday, 3 calls".
        setAccessibleName(texts.title + u", "_s + texts.subtitle);
        // Makes Qt repaint the row when the pointer enters or leaves; paintEvent reads
        // underMouse() and needs that repaint to show or drop the hover tint.
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        auto *column = new QVBoxLayout(this);
        // The arrow is painted, not laid out, so the right margin keeps its place free: 12 + 20 +
        // 8 = 40, which is the card padding, the arrow and a gap of 8 before the text.
        column->setContentsMargins(kDayCardPadding + 4, 10, kDayCardPadding + kArrow + 8, 10);
        column->setSpacing(2);
        for (UsageLabel *label :
             {new UsageLabel(texts.title, {{15, QFont::DemiBold, ThemeRole::onSurface}}, this),
              new UsageLabel(texts.subtitle, {{12, QFont::Normal, ThemeRole::onSurfaceVariant}},
                             this)}) {
            // Lets the pointer reach the button through the labels, so the text presses and hovers
            // as part of the row.
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
            column->addWidget(label);
        }
    }

    void setExpanded(bool expanded)
    {
        m_expanded = expanded;
        update();
    }

    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // Return and the keypad's Enter are handled here, other keys such as Space by the base
        // class. click() emits the same clicked signal as the mouse, so there is one path to the
        // toggle.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            event->accept();
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }

    void paintEvent(QPaintEvent *) override
    {
        const ThemeRoles &roles = ThemeRoles::current();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (underMouse()) {
            QColor hover = roles.onSurface;
            hover.setAlphaF(0.05);
            painter.setPen(Qt::NoPen);
            painter.setBrush(hover);
            // The inset of 1 keeps the tint off the card's outline, which the parent paints in the
            // outermost pixel under this row.
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kRadius, kRadius);
        }
        // Right-aligned inside the padding and centred vertically: in a row 300 wide and 50 high
        // the arrow's square starts at x = 268, y = 15.
        const QRect arrow(width() - kDayCardPadding - kArrow, (height() - kArrow) / 2, kArrow,
                          kArrow);
        PaneFonts::icon(m_expanded ? u"expand_less"_s : u"expand_more"_s, roles.onSurfaceVariant)
            .paint(&painter, arrow);
        // StrongFocus also takes focus on a click. The window attribute is set when focus last
        // moved by keyboard, so the ring appears after Tab and not after a mouse click.
        if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
            painter.setPen(QPen(roles.primary, 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), kRadius,
                                    kRadius);
        }
    }

private:
    bool m_expanded = false;
};

// A line under a model's id; it wraps in a narrow pane rather than being cut.
UsageLabel *smallMuted(const QString &text, QWidget *parent, qreal opacity = 1.0)
{
    auto *label = new UsageLabel(
        text, {{12, QFont::Normal, ThemeRole::onSurfaceVariant}, false, opacity}, parent);
    label->setWrapping(true);
    return label;
}

// One model of a day: its id and lines on the left, its tokens and cost on the right.
QWidget *modelEntry(const UsageModelTexts &texts, QWidget *parent)
{
    auto *entry = new QWidget(parent);
    entry->setObjectName(u"usageModelEntry"_s);
    auto *row = new QHBoxLayout(entry);
    row->setContentsMargins(0, 6, 0, 6);
    row->setSpacing(12);

    auto *left = new QVBoxLayout;
    left->setSpacing(2);
    left->addWidget(
        new UsageLabel(texts.title, {{13, QFont::Medium, ThemeRole::onSurface}}, entry));
    left->addWidget(smallMuted(texts.calls, entry));
    // The cache line and the cost below are left out when their text is empty, so they leave no
    // blank row; the other lines are made in any case.
    if (!texts.cache.isEmpty()) {
        left->addWidget(smallMuted(texts.cache, entry, 0.85));
    }
    left->addWidget(smallMuted(texts.estimates, entry));
    // The stretch gives spare width to the left column, which keeps the tokens and cost at the
    // right edge.
    row->addLayout(left, 1);

    auto *right = new QVBoxLayout;
    right->setSpacing(2);
    auto *tokens = new UsageLabel(texts.tokens, {{12, QFont::Normal, ThemeRole::onSurface}}, entry);
    tokens->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    right->addWidget(tokens);
    if (!texts.cost.isEmpty()) {
        auto *cost = new UsageLabel(texts.cost, {{12, QFont::Normal, ThemeRole::onSurface}}, entry);
        cost->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        right->addWidget(cost);
    }
    // Holds the tokens and cost at the top when the left column is taller.
    right->addStretch(1);
    row->addLayout(right);
    return entry;
}

} // namespace

UsageDayCard::UsageDayCard(UsageDayTexts texts, QWidget *parent)
    : QWidget(parent)
    , m_texts(std::move(texts))
{
    setObjectName(u"usageDayCard"_s);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    // Uses m_texts because the parameter has already been moved from.
    auto *header = new DayCardHeader(m_texts, this);
    m_header = header;
    m_column->addWidget(header);
    connect(header, &QAbstractButton::clicked, this, [this] { setExpanded(!m_expanded); });
}

void UsageDayCard::setExpanded(bool expanded)
{
    // Setting the present state does nothing, so collapsing a card that was never opened builds no
    // body.
    if (expanded == m_expanded) {
        return;
    }
    m_expanded = expanded;
    // m_header is declared as a plain QWidget because DayCardHeader is local to this source file.
    // The cast holds as long as the constructor alone sets m_header.
    static_cast<DayCardHeader *>(m_header)->setExpanded(expanded);
    if (expanded && !m_body) {
        buildBody();
    }
    // Once built, the body is kept and just hidden on collapse. A hidden widget takes no room in
    // the layout, so the card shrinks to its header, and opening it again costs no rebuild.
    if (m_body) {
        m_body->setVisible(expanded);
    }
}

void UsageDayCard::buildBody()
{
    m_body = new QWidget(this);
    m_body->setObjectName(u"usageDayBody"_s);
    auto *column = new QVBoxLayout(m_body);
    column->setContentsMargins(kDayCardPadding + 4, 0, kDayCardPadding + 4, 10);
    column->setSpacing(0);
    for (const UsageModelTexts &model : std::as_const(m_texts.models)) {
        column->addWidget(modelEntry(model, m_body));
    }
    m_column->addWidget(m_body);
}

void UsageDayCard::paintEvent(QPaintEvent *)
{
    const ThemeRoles &roles = ThemeRoles::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(roles.outlineVariant, 1));
    painter.setBrush(roles.surfaceContainerLow);
    // A pen 1 wide is centred on its path, so the inset of 0.5 puts the whole outline inside the
    // widget instead of clipping its outer half.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
}

} // namespace tovrin::ui
