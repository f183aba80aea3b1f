/*
 * Wraps Qt's event delivery so that an escaping exception reaches one process-wide hook, which
 * setHook() replaces and the destructor clears.
 */
#include "runner/framework_error_application.h"

#include <exception>

namespace tovrin {

TovrinFrameworkErrorHook FrameworkErrorApplication::s_hook = nullptr;

FrameworkErrorApplication::FrameworkErrorApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
}

FrameworkErrorApplication::~FrameworkErrorApplication()
{
    s_hook = nullptr;
}

bool FrameworkErrorApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        const TovrinFrameworkErrorHook hook = s_hook;
        if (!hook) {
            throw;
        }
        // The hook gets the address of this local, valid only during the call; to keep the error
        // it must copy the exception_ptr.
        const std::exception_ptr error = std::current_exception();
        hook(&error);
        return false;
    }
}

void FrameworkErrorApplication::setHook(TovrinFrameworkErrorHook hook)
{
    s_hook = hook;
}

} // namespace tovrin
