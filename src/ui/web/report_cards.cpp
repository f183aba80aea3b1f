/*
 * Ties three kinds of report message to their cards. registerIn gives the factory one maker per
 * kind; a maker reads the matching report from the message and builds its renderer, whose links
 * lead back to this object.
 */
#include "ui/web/report_cards.h"

#include "ui/run_console/console_card_factory.h"
#include "ui/web/html_report_renderer.h"
#include "ui/web/markdown_report_renderer.h"
#include "ui/web/svg_report_renderer.h"

namespace tovrin::ui {

ReportCards::ReportCards(ExternalUrlService &urls)
    : m_links(urls)
{
}

void ReportCards::registerIn(ConsoleCardFactory &factory)
{
    // The lambda holds this and is copied into the makers and the cards, so this object has to
    // outlive both.
    const auto links = [this](const QUrl &url) { openLink(url); };
    factory.setMaker(ConsoleBodyKind::htmlReport,
                     [links](const Message &message, const ConsoleCardContext &) -> QWidget * {
                         const std::optional<HtmlReportMessage> report = message.htmlReport();
                         // A message without such a report gives null. The card is made without a
                         // parent, so the maker's caller has to take it over.
                         return report ? new HtmlReportRenderer(*report, links) : nullptr;
                     });
    factory.setMaker(ConsoleBodyKind::markdownReport,
                     [links](const Message &message, const ConsoleCardContext &) -> QWidget * {
                         const std::optional<MarkdownReportMessage> report =
                             message.markdownReport();
                         return report ? new MarkdownReportRenderer(*report, links) : nullptr;
                     });
    factory.setMaker(ConsoleBodyKind::svgReport,
                     [links](const Message &message, const ConsoleCardContext &) -> QWidget * {
                         const std::optional<SvgReportMessage> report = message.svgReport();
                         return report ? new SvgReportRenderer(*report, links) : nullptr;
                     });
}

} // namespace tovrin::ui
