#pragma once

#include "app/window_frame_api.h"

#include <qcoro/qcorotask.h>

namespace tovrin {

// Starts the application inside the program's window: launch options, the service bundle, the
// paths, telemetry, the error routes, the URL scheme, the "app_opened" event, the root view and,
// once the first frame can be drawn, the window's size, title and first showing. Uses the
// application object that already exists. A failed URL-scheme registration is only logged.
QCoro::Task<> runTovrinAiApp(WindowFrameApi frame);

// Ends what start-up began, before the application object goes: the root view, the error routes,
// the work still running, the service bundle and then the process-wide singletons, most recently
// created first. Runs when the application quits; does nothing when nothing was started.
void shutdownTovrinAiApp();

} // namespace tovrin
