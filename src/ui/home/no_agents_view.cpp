/*
 * Builds a centred card in the constructor and repeats a click on its button as newAgentRequested,
 * leaving the action to whoever is connected. The background is painted with the current theme at
 * each paint, while the button's look is set by applyColours, which runs once at the end of
 * construction and again at each palette change.
 */
#include "ui/home/no_agents_view.h"

#include "ui/widgets/button_style.h"
#include "ui/widgets/card_button.h"
#include "ui/widgets/icon_view.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/rounded_box.h"
#include "ui/widgets/theme_roles.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

constexpr int kCardRadius = 20;
constexpr int kTileSize = 56;
constexpr int kTileRadius = 16;

} // namespace

NoAgentsView::NoAgentsView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"noAgentsView"_s);

    m_card = new RoundedBox(ThemeRole::surfaceContainerLow, ThemeRole::outlineVariant, kCardRadius,
                            this);
    m_card->setObjectName(u"noAgentsCard"_s);
    m_card->setMaximumWidth(kMaximumCardWidth);
    // Maximum makes the height hint the upper limit, so spare height goes to the stretches above
    // and below and the card stays as tall as its content.
    m_card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);

    auto *tile = new RoundedBox(ThemeRole::primaryContainer, std::nullopt, kTileRadius, m_card);
    tile->setFixedSize(kTileSize, kTileSize);
    auto *tileLayout = new QHBoxLayout(tile);
    // Zero margins leave the whole 56 by 56 tile for centring the 30-sized icon.
    tileLayout->setContentsMargins(0, 0, 0, 0);
    tileLayout->addWidget(new IconView(u"smart_toy"_s, ThemeRole::primary, 30, tile), 0,
                          Qt::AlignCenter);

    QLabel *headline = styledLabel(u"Create a new agent to get started"_s,
                                   TextStyle{22, QFont::DemiBold, ThemeRole::onSurface}, m_card);
    headline->setAlignment(Qt::AlignCenter);
    // Both texts wrap so that the card can become narrower than their single-line width.
    headline->setWordWrap(true);
    QLabel *line = styledLabel(
        u"Set up an agent, define its workflow, and start running work from one place."_s,
        TextStyle{14, QFont::Normal, ThemeRole::onSurfaceVariant}, m_card);
    line->setAlignment(Qt::AlignCenter);
    line->setWordWrap(true);

    m_newAgent = new CardButton(u"New Agent"_s, m_card);
    m_newAgent->setObjectName(u"noAgentsNewAgent"_s);
    m_newAgent->setIcon(PaneFonts::icon(u"add"_s, ThemeRole::onPrimary));
    connect(m_newAgent, &QPushButton::clicked, this, &NoAgentsView::newAgentRequested);

    auto *cardLayout = new QVBoxLayout(m_card);
    cardLayout->setContentsMargins(32, 32, 32, 32);
    // Spacing is off so that the gaps are exactly the 20, 8 and 24 added between the items.
    cardLayout->setSpacing(0);
    cardLayout->addWidget(tile, 0, Qt::AlignHCenter);
    cardLayout->addSpacing(20);
    cardLayout->addWidget(headline);
    cardLayout->addSpacing(8);
    cardLayout->addWidget(line);
    cardLayout->addSpacing(24);
    cardLayout->addWidget(m_newAgent, 0, Qt::AlignHCenter);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    // The 1:100:1 stretches let the card take nearly all the width until it reaches its maximum,
    // and then centre it. In a view 1000 wide the margins leave 952: the card stops at 520 and
    // each side gets 216. In one 448 wide, 400 is left and the card gets about 392.
    row->addWidget(m_card, 100);
    row->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addStretch(1);
    layout->addLayout(row);
    layout->addStretch(1);

    // Needs m_newAgent, so it comes after the button is made; changeEvent covers only later
    // palette changes.
    applyColours();
}

void NoAgentsView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), ThemeRoles::current().surface);
}

void NoAgentsView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        applyColours();
    }
}

void NoAgentsView::applyColours()
{
    // The style is applied to the button itself, so unlike the background it does not follow a
    // theme change through a repaint alone.
    ButtonStyle::apply(m_newAgent, ButtonLook::raised);
}

} // namespace tovrin::ui
