#pragma once

#include "ui/web/external_link_opener.h"

#include <QUrl>

namespace tovrin {
class ExternalUrlService;
}

namespace tovrin::ui {

class ConsoleCardFactory;

// Puts the report cards into the Run Console: HTML, Markdown and SVG reports whose payload reads
// become their cards. A link clicked in a report opens in the default browser. Must outlive
// the consoles it serves.
class ReportCards final
{
public:
    explicit ReportCards(ExternalUrlService &urls);
    Q_DISABLE_COPY_MOVE(ReportCards)

    void registerIn(ConsoleCardFactory &factory);
    // Hands url to the browser (http, https and mailto only); a failure is logged.
    void openLink(const QUrl &url) { m_links.open(url); }
    TaskScope &tasks() { return m_links.tasks(); }

private:
    ExternalLinkOpener m_links;
};

} // namespace tovrin::ui
