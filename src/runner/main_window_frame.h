#pragma once

#include "app/window_frame_api.h"

class QMainWindow;

namespace tovrin {

// The window-frame table over one QMainWindow, which the program owns and keeps hidden until the
// application library asks to show it.
class MainWindowFrame final
{
public:
    static WindowFrameApi functionsFor(QMainWindow *window);
};

} // namespace tovrin
