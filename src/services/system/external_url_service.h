#pragma once

#include "platform/shell_opener.h"

#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

// Opens web and mail links in the user's browser and shows files in the file manager. URLs
// reach it from outside (sign-in servers, manifests, model output), so only "http", "https" and
// "mailto" links are opened; anything else could start an arbitrary handler.
class ExternalUrlService final
{
public:
    ExternalUrlService();
    explicit ExternalUrlService(std::unique_ptr<platform::ShellOpener> opener);
    ~ExternalUrlService();
    Q_DISABLE_COPY_MOVE(ExternalUrlService)

    // The browser command for url: the trimmed URL handed to the system's opener as one argument.
    // Throws ArgumentError "URL cannot be empty." for a blank URL and "Unsupported URL scheme:
    // <scheme>" for any scheme but http, https and mailto.
    static platform::LaunchCommand browserLaunchCommand(const QString &url);

    // Starts the browser command and completes once it has handed the URL on, without waiting
    // for the browser. The argument errors of browserLaunchCommand come before anything is
    // started; a command that cannot be started or reports a failure throws Exception "The
    // browser could not be opened (<reason>). Open this address in a browser: <url>".
    QCoro::Task<> open(QString url);

    // Shows the file in the file manager. A blank path throws ArgumentError "Path cannot be
    // empty." before anything is started.
    QCoro::Task<> revealPath(QString path);

private:
    static QString checkedUrl(const QString &url);

    std::unique_ptr<platform::ShellOpener> m_opener;
};

} // namespace tovrin
