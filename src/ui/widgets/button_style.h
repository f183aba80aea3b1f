#pragma once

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

// Dresses push buttons in the theme's colours. The style is read from the theme in use when
// applied, so owners apply it again when the palette changes.
class ButtonStyle final
{
public:
    ButtonStyle() = delete;

    static void apply(QPushButton *button, ButtonLook look);
};

} // namespace tovrin::ui
