#pragma once

#include "app/window_frame_api.h"

namespace tovrin {

class HostWindow;

// The window-frame table over the program's host window, which the program owns and keeps
// hidden until the application library asks to show it.
class MainWindowFrame final
{
public:
    static WindowFrameApi functionsFor(HostWindow *window);
};

} // namespace tovrin
