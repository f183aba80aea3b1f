#pragma once

#include <QCoreApplication>
#include <QtGlobal>

namespace tovrin::test {

// What the web engine needs before the application object of a test: no sandbox (CI runs as
// root, where the engine's render process refuses to start with it) and no GPU (offscreen and
// virtual screens have none). Only the tests' environment is changed. The OpenGL context shared
// with the windows is made as in the program: by the engine, when a test links it, or by the
// web view module when it loads the engine.
inline void prepareWebEngine()
{
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-gpu-compositing");
}

} // namespace tovrin::test
