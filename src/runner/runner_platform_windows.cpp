#include "runner/runner_platform.h"

#include "runner/win32/command_line.h"
#include "runner/win32/process_start.h"
#include "runner/win32/single_instance_mutex.h"
#include "runner/win32/system_theme.h"

#include <windows.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QWidget>

namespace tovrin {

namespace {

// Follows the user's light or dark app mode in the host window's title bar while it runs.
class ThemeChangeFilter final : public QAbstractNativeEventFilter
{
public:
    explicit ThemeChangeFilter(HWND window)
        : m_window(window)
    {
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType == "windows_generic_MSG") {
            const MSG *msg = static_cast<const MSG *>(message);
            if (msg->hwnd == m_window && msg->message == WM_DWMCOLORIZATIONCOLORCHANGED) {
                win32::ApplySystemTheme(m_window);
            }
        }
        return false;
    }

private:
    HWND m_window;
};

} // namespace

void RunnerPlatform::prepareProcess()
{
    win32::AttachConsoleForOutput();
    win32::InitializeComApartment();
}

void RunnerPlatform::finishProcess()
{
    win32::UninitializeComApartment();
}

std::vector<std::string> RunnerPlatform::arguments(int, char **)
{
    // argv holds the arguments in the ANSI code page; the wide command line has them whole.
    return win32::CommandLineArgumentsUtf8();
}

std::string RunnerPlatform::activationToken()
{
    return {};
}

void RunnerPlatform::useActivationToken(const std::string &) {}

void RunnerPlatform::raiseRunningCopy()
{
    // Only the process the user just started may take the foreground; the running copy cannot
    // raise itself when the hand-over reaches it.
    win32::FindAndRaiseRunningWindow();
}

void RunnerPlatform::prepareHostWindow(QWidget &window)
{
    const HWND handle = reinterpret_cast<HWND>(window.winId());
    win32::ApplySystemTheme(handle);
    auto *filter = new ThemeChangeFilter(handle);
    QCoreApplication::instance()->installNativeEventFilter(filter);
    QObject::connect(&window, &QObject::destroyed, [filter] {
        QCoreApplication::instance()->removeNativeEventFilter(filter);
        delete filter;
    });
}

} // namespace tovrin
