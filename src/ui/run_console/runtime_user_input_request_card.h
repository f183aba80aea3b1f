#pragma once

#include "controllers/run_console/run_console_card_rules.h"
#include "ui/run_console/console_card_column.h"

#include <functional>

namespace tovrin::ui {

class RuntimeOptionButton;

// A run's question to the user: the prompt and reason, then the offered options, the option
// chosen, or a hint to answer in the message box. The card never changes the payload; after one
// choice it ignores further presses (a new card shows the next state).
class RuntimeUserInputRequestCard final : public ConsoleCardColumn
{
    Q_OBJECT

public:
    using OptionCallback = std::function<void(const Json &option)>;

    RuntimeUserInputRequestCard(const Json &payload, OptionCallback onOptionSelected,
                                QWidget *parent = nullptr);

    const InputCardText &text() const { return m_text; }
    QList<RuntimeOptionButton *> optionButtons() const { return m_buttons; }

private:
    void select(const Json &option);

    InputCardText m_text;
    OptionCallback m_onOptionSelected;
    QList<RuntimeOptionButton *> m_buttons;
    bool m_answered = false;
};

} // namespace tovrin::ui
