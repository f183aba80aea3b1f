#pragma once

#include "services/task_scope.h"

#include <QUrl>

#include <functional>

namespace tovrin {
class ExternalUrlService;
}

namespace tovrin::ui {

// Opens links that embedded pages hand out in the default browser: http, https and mailto only,
// anything else is dropped. A browser that cannot be opened is told where the link was clicked
// (by default a dialog over the active window) with the address to open by hand, and logged.
class ExternalLinkOpener final
{
public:
    // Given the message: why the browser could not be opened, and the address.
    using FailureReport = std::function<void(const QString &message)>;

    explicit ExternalLinkOpener(ExternalUrlService &urls, FailureReport onFailure = {});
    Q_DISABLE_COPY_MOVE(ExternalLinkOpener)

    void open(const QUrl &url);
    // True for the schemes a link may open outside: http, https and mailto.
    static bool opensExternally(const QUrl &url);
    TaskScope &tasks() { return m_tasks; }

    // The default report: a dialog over the active window whose text can be selected and copied;
    // without an active window only the log has it.
    static void showInActiveWindow(const QString &message);

private:
    QCoro::Task<> openReporting(QString url);

    ExternalUrlService &m_urls;
    FailureReport m_onFailure;
    TaskScope m_tasks;
};

} // namespace tovrin::ui
