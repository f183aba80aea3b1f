/*
 * Sets up a button once, in its constructor, from one option's display record, and keeps a copy of
 * the option for later presses.
 */
#include "ui/run_console/runtime_option_button.h"

#include "ui/widgets/button_style.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/theme_roles.h"

using namespace Qt::StringLiterals;

namespace tovrin::ui {

RuntimeOptionButton::RuntimeOptionButton(const InputOptionButtonText &option,
                                         OptionCallback onOptionSelected, QWidget *parent)
    : CardButton(option.label, parent)
    , m_option(option.option)
    , m_onOptionSelected(std::move(onOptionSelected))
{
    ButtonStyle::apply(this, option.outlinedWithWarning ? ButtonLook::outlined : ButtonLook::tonal);
    if (option.outlinedWithWarning) {
        setIcon(PaneFonts::icon(u"warning"_s, ThemeRole::orange));
    }
    setEnabled(!option.disabled);
    setToolTip(option.toolTip);
    // Without a tooltip the accessible description is left untouched instead of being set to an
    // empty string.
    if (!option.toolTip.isEmpty()) {
        setAccessibleDescription(option.toolTip);
    }
    connect(this, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a button built without a callback ignores its
        // press.
        if (m_onOptionSelected) {
            m_onOptionSelected(m_option);
        }
    });
}

} // namespace tovrin::ui
