#pragma once

// The window-frame function table that the program hands to the application library. The program
// owns the native window and keeps it hidden until the application asks to show it.
extern "C" {

// Receives an exception that escaped an event handler; error points at a std::exception_ptr.
using TovrinFrameworkErrorHook = void (*)(const void *error);

struct WindowFrameApi
{
    void *context;
    // The program's top-level window (a QMainWindow) that the application fills.
    void *(*hostWindow)(void *context);
    void (*setMinimumSize)(void *context, int width, int height);
    void (*setSize)(void *context, int width, int height);
    void (*center)(void *context);
    void (*setTitle)(void *context, const char *utf8Title);
    void (*show)(void *context);
    // Routes exceptions that escape event handlers of the program's application object to the
    // hook instead of ending the program; a null hook takes the route away again.
    void (*setFrameworkErrorHook)(void *context, TovrinFrameworkErrorHook hook);
};

// Entry point exported by the application library; returns 0 when start-up succeeded.
using TovrinRunAppFunction = int (*)(const WindowFrameApi *frame);
}

#define TOVRIN_RUN_APP_SYMBOL "tovrinRunApp"
