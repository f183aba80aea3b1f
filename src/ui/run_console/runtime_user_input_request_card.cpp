/*
 * Lays out one question card from the texts that RunConsoleCardRules::inputCard() derives from the
 * payload, all of it in the constructor. After the header, the answer area takes one of three
 * forms: the chosen option, a row of option buttons, or a reply hint. A pressed button leads to
 * select(), which hands the option to the callback at most once.
 */
#include "ui/run_console/runtime_user_input_request_card.h"

#include "ui/run_console/runtime_option_button.h"
#include "ui/widgets/flow_layout.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

constexpr TextStyle kHeaderStyle{
    .pixelSize = 14, .weight = QFont::Bold, .role = ThemeRole::onSurface};
constexpr TextStyle kBodyStyle{
    .pixelSize = 14, .weight = QFont::Normal, .role = ThemeRole::onSurface};
constexpr TextStyle kDetailStyle{
    .pixelSize = 13, .weight = QFont::Normal, .role = ThemeRole::onSurfaceVariant};

} // namespace

RuntimeUserInputRequestCard::RuntimeUserInputRequestCard(const Json &payload,
                                                         OptionCallback onOptionSelected,
                                                         QWidget *parent)
    : ConsoleCardColumn(parent)
    , m_text(RunConsoleCardRules::inputCard(payload))
    , m_onOptionSelected(std::move(onOptionSelected))
{
    addIconLine(u"checklist"_s, ThemeRole::primary, RunConsoleCardRules::kInputHeader.toString(),
                kHeaderStyle);
    if (!m_text.prompt.isEmpty()) {
        addLine(m_text.prompt, kBodyStyle)->setObjectName(u"prompt"_s);
    }
    if (!m_text.reasonLine.isEmpty()) {
        addLine(m_text.reasonLine, kDetailStyle);
    }
    // A selected line wins over options, so a payload that yields both shows the answer and builds
    // no buttons; m_buttons stays empty then, as it does in the hint case.
    if (!m_text.selectedLine.isEmpty()) {
        addIconLine(u"check_circle"_s, ThemeRole::green, m_text.selectedLine, kBodyStyle)
            ->setObjectName(u"selected"_s);
    } else if (!m_text.options.isEmpty()) {
        auto *row = new FlowLayout(nullptr, 8, 8);
        for (const InputOptionButtonText &option : m_text.options) {
            auto *button = new RuntimeOptionButton(
                option, [this](const Json &chosen) { select(chosen); }, this);
            m_buttons.append(button);
            row->addWidget(button);
        }
        column()->addLayout(row);
    } else {
        addLine(m_text.replyHint, kDetailStyle)->setObjectName(u"replyHint"_s);
    }
}

void RuntimeUserInputRequestCard::select(const Json &option)
{
    if (m_answered) {
        return;
    }
    // Set before the callback runs, so a press that arrives from within it is already ignored.
    // Without a callback the first press still uses up the choice.
    m_answered = true;
    if (m_onOptionSelected) {
        m_onOptionSelected(option);
    }
}

} // namespace tovrin::ui
