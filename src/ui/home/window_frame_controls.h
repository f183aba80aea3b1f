#pragma once

#include <functional>

namespace tovrin::ui {

// The window operations the title bar calls, as the program's window frame provides them. Any of
// them may be empty (no frame: tests and a window without the program); nothing here changes
// the window's flags.
struct WindowFrameControls
{
    // Moves the window with the pointer while the left button stays pressed.
    std::function<void()> startSystemMove;
    std::function<void()> minimize;
    // Maximises a normal window and restores a maximised one.
    std::function<void()> toggleMaximized;
    std::function<bool()> isMaximized;
    // Sets the one listener of changes of the maximised state; an empty one removes it.
    std::function<void(std::function<void(bool maximized)>)> setMaximizedListener;
    // Closes the window, which ends the program.
    std::function<void()> close;
};

} // namespace tovrin::ui
