#pragma once

#include "ui/widgets/theme_roles.h"

class QPushButton;

namespace tovrin::ui {

// The looks of the buttons inside screens and dialogs.
enum class ButtonLook {
    // Primary-coloured text on no background.
    text,
    // Primary-coloured text inside a thin outline.
    outlined,
    // Filled with the primary colour.
    raised,
    // Filled with the primary container colour: a lighter weight than raised.
    tonal,
};

// Dresses push buttons in the theme's colours; a dressed button follows every later change of
// theme.
class ButtonStyle final
{
public:
    ButtonStyle() = delete;

    // tone takes the primary colour's place: the fill of a raised button, the text and hover of
    // the others.
    static void apply(QPushButton *button, ButtonLook look, ThemeRole tone = ThemeRole::primary);
};

} // namespace tovrin::ui
