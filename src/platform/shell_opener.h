#pragma once

#include "platform/process_launcher.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin::platform {

// Hands URLs and files to the desktop: the default browser for a URL, the file manager for a
// file. Programs are started directly with the URL or path as one argument, never through a
// shell. Callers check what they pass; the opener starts whatever it is given.
class ShellOpener
{
public:
    struct Options
    {
        // Whether revealing may first ask the desktop's file-manager service to show the file
        // selected (Linux: org.freedesktop.FileManager1 over D-Bus); without it, or when the
        // service does not answer, the containing folder is opened instead.
        bool askFileManagerService = true;
    };

    static std::unique_ptr<ShellOpener> create(Options options);
    static std::unique_ptr<ShellOpener> create() { return create(Options{}); }

    // The program and arguments that open url in the default browser
    // (Linux: "xdg-open" <url>; Windows: "rundll32.exe" "url.dll,FileProtocolHandler" <url>).
    static LaunchCommand urlLaunchCommand(const QString &url);

    virtual ~ShellOpener() = default;

    // Starts the browser command for url and returns without waiting for it. Throws when the
    // program cannot be started.
    virtual void openUrl(const QString &url) = 0;
    // The same, for a caller that tells the user when no browser opens: completes once the
    // command has handed the URL on (or is still busy with it after a few seconds) and throws
    // with the command's own words when it ended in failure. By default openUrl.
    virtual QCoro::Task<> openUrlReporting(QString url);

    // Shows path in the file manager, selected where the desktop allows it; completes once the
    // file manager has been asked or started. Throws when no program could be started.
    virtual QCoro::Task<> revealPath(QString path) = 0;
};

} // namespace tovrin::platform
