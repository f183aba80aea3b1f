#pragma once

#include "controllers/run_console/run_console_card_rules.h"
#include "ui/widgets/card_button.h"

#include <functional>

namespace tovrin::ui {

// One option of a run's input request: tonal filled, or outlined with a warning icon for an
// option that grants access to a whole folder; a disabled option cannot be pressed. A press
// hands the option map on.
class RuntimeOptionButton final : public CardButton
{
    Q_OBJECT

public:
    using OptionCallback = std::function<void(const Json &option)>;

    RuntimeOptionButton(const InputOptionButtonText &option, OptionCallback onOptionSelected,
                        QWidget *parent = nullptr);

    const Json &option() const { return m_option; }

private:
    Json m_option;
    OptionCallback m_onOptionSelected;
};

} // namespace tovrin::ui
