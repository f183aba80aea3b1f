#pragma once

#include <QCoreApplication>
#include <QtGlobal>

namespace tovrin::test {

// What the web engine needs before the application object of a test: shared OpenGL contexts,
// no sandbox (CI runs as root, where the engine's render process refuses to start with it) and
// no GPU (offscreen and virtual screens have none). Only the tests' environment is changed.
inline void prepareWebEngine()
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-gpu-compositing");
}

} // namespace tovrin::test
