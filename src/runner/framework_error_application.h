#pragma once

#include "app/window_frame_api.h"

#include <QApplication>

namespace tovrin {

// The program's application object. An exception that escapes an event handler goes to the hook
// the application library registered, and the event counts as not handled; without a hook it
// passes on as it would from a plain QApplication.
class FrameworkErrorApplication final : public QApplication
{
    Q_OBJECT

public:
    FrameworkErrorApplication(int &argc, char **argv);
    ~FrameworkErrorApplication() override;

    bool notify(QObject *receiver, QEvent *event) override;

    static void setHook(TovrinFrameworkErrorHook hook);

private:
    static TovrinFrameworkErrorHook s_hook;
};

} // namespace tovrin
