/*
 * Builds a card that asks for access to a path and reports one answer. The constructor has
 * RunConsoleCardRules turn the payload into display lines and adds them as rows; a decided payload
 * ends with the outcome, an open one with a button for each entry of kDecisions. The buttons pass
 * their id to decide, which forwards the first press to the callback.
 */
#include "ui/run_console/mcp_access_request_card.h"

#include "ui/widgets/button_style.h"
#include "ui/widgets/card_button.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/pane_fonts.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

constexpr TextStyle kRequestHeaderStyle{
    .pixelSize = 14, .weight = QFont::DemiBold, .role = ThemeRole::onSurface};
constexpr TextStyle kRequestBodyStyle{
    .pixelSize = 13, .weight = QFont::Normal, .role = ThemeRole::onSurface};
constexpr TextStyle kDetailStyle{
    .pixelSize = 13, .weight = QFont::Normal, .role = ThemeRole::onSurfaceVariant};
constexpr TextStyle kWarningStyle{
    .pixelSize = 12, .weight = QFont::Normal, .role = ThemeRole::error};

// One button of an open request.
struct Decision
{
    // Handed to the callback as the answer, and also used as the button's object name.
    const char *id;
    const char *label;
    ButtonLook look;
    bool warning;
};

// The buttons appear in this order.
constexpr Decision kDecisions[] = {
    {"allow_once", "Allow once", ButtonLook::raised, false},
    {"always_file", "Always allow this file", ButtonLook::outlined, false},
    {"allow_folder", "Allow containing folder", ButtonLook::outlined, true},
    {"deny", "Deny", ButtonLook::text, false},
};

} // namespace

McpAccessRequestCard::McpAccessRequestCard(const Json &payload, DecisionCallback onDecision,
                                           QWidget *parent)
    : ConsoleCardColumn(parent)
    , m_text(RunConsoleCardRules::fileAccessCard(payload))
    , m_onDecision(std::move(onDecision))
{
    addIconLine(u"folder"_s, ThemeRole::primary, m_text.header, kRequestHeaderStyle);
    QLabel *path = addLine(m_text.path, kRequestBodyStyle);
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    path->setObjectName(u"path"_s);
    addLine(m_text.toolLine, kDetailStyle);
    if (!m_text.reasonLine.isEmpty()) {
        addLine(m_text.reasonLine, kDetailStyle);
    }
    // Added to open and decided requests alike, since it comes before the branch below.
    addLine(RunConsoleCardRules::kFolderWarning.toString(), kWarningStyle);

    if (m_text.decided) {
        addIconLine(m_text.approved ? u"check_circle"_s : u"cancel"_s,
                    m_text.approved ? ThemeRole::green : ThemeRole::error, m_text.decisionLine,
                    kRequestBodyStyle)
            ->setObjectName(u"decision"_s);
        // A decided card gets no buttons, so decide is never reached from it.
        return;
    }
    auto *buttons = new FlowLayout(nullptr, 8, 8);
    for (const Decision &decision : kDecisions) {
        // The lambda below keeps its own copy of this string, so it does not depend on the loop
        // variable.
        const QString id = QString::fromLatin1(decision.id);
        auto *button = new CardButton(QString::fromLatin1(decision.label), this);
        button->setObjectName(id);
        ButtonStyle::apply(button, decision.look);
        if (decision.warning) {
            button->setIcon(PaneFonts::icon(u"warning"_s, ThemeRole::orange));
        }
        connect(button, &QPushButton::clicked, this, [this, id] { decide(id); });
        buttons->addWidget(button);
    }
    column()->addLayout(buttons);
}

void McpAccessRequestCard::decide(const QString &optionId)
{
    if (m_answered) {
        return;
    }
    // Set before the callback runs, so that a press arriving while the callback is still at work
    // is ignored too.
    m_answered = true;
    // The callback may be empty; the press then just marks the card as answered.
    if (m_onDecision) {
        m_onDecision(optionId);
    }
}

} // namespace tovrin::ui
