#pragma once

// The window-frame function table that the program hands to the application library. The program
// owns the native window and keeps it hidden until the application asks to show it.
extern "C" {

// Receives an exception that escaped an event handler; error points at a std::exception_ptr.
using TovrinFrameworkErrorHook = void (*)(const void *error);

// Told whether the window is maximised now, each time that changes.
using TovrinMaximisedCallback = void (*)(void *userData, int maximised);

// Receives the arguments of a later start of the program, in order, as UTF-8; they are data only.
using TovrinHandOverCallback = void (*)(void *userData, const char *const *arguments, int count);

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

    // Lets the user drag the window from a point that the press of the left button is on now.
    void (*startSystemMove)(void *context);
    void (*minimize)(void *context);
    // Maximises a normal window and restores a maximised one.
    void (*toggleMaximized)(void *context);
    int (*isMaximized)(void *context);
    // A null callback stops the notices.
    void (*setMaximizedCallback)(void *context, TovrinMaximisedCallback callback, void *userData);
    // Closes the window, which ends the program.
    void (*close)(void *context);
    // Hand-overs that arrived before a callback was set are delivered to it at once.
    void (*setHandOverCallback)(void *context, TovrinHandOverCallback callback, void *userData);
    // Gives up the single-instance claim, so that a new start of the program becomes the first
    // one; returns 0 on success.
    int (*releaseInstanceClaim)(void *context);
    // Takes the claim back after a release; returns 0 when it is this program's again.
    int (*retakeInstanceClaim)(void *context);
    // Drops the system frame: the application draws its own title bar. Asked before the window is
    // first shown.
    void (*useCustomFrame)(void *context);
};

// Entry point exported by the application library; returns 0 when start-up succeeded. The
// arguments are those the program was started with after its own path, in order, as UTF-8.
using TovrinRunAppFunction = int (*)(const WindowFrameApi *frame, const char *const *arguments,
                                     int argumentCount);
}

#define TOVRIN_RUN_APP_SYMBOL "tovrinRunApp"
