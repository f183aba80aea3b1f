#pragma once

#include "services/task_scope.h"

#include <QUrl>

namespace tovrin {
class ExternalUrlService;
}

namespace tovrin::ui {

// Opens links that embedded pages hand out in the default browser: http, https and mailto only,
// anything else is dropped. A failure to start the browser is logged.
class ExternalLinkOpener final
{
public:
    explicit ExternalLinkOpener(ExternalUrlService &urls);
    Q_DISABLE_COPY_MOVE(ExternalLinkOpener)

    void open(const QUrl &url);
    // True for the schemes a link may open outside: http, https and mailto.
    static bool opensExternally(const QUrl &url);
    TaskScope &tasks() { return m_tasks; }

private:
    ExternalUrlService &m_urls;
    TaskScope m_tasks;
};

} // namespace tovrin::ui
