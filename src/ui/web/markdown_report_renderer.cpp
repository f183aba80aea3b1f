/*
 * Converts a Markdown report to HTML once, at construction, and leaves the rest to ReportCard.
 */
#include "ui/web/markdown_report_renderer.h"

#include "ui/run_console/markdown_html.h"

namespace tovrin::ui {

namespace {

ReportCard::Content contentOf(const MarkdownReportMessage &report)
{
    // No summary is given, so the card makes no summary block and the document follows the header
    // directly.
    return ReportCard::Content{
        .kind = ReportCard::Kind::markdown,
        .title = report.title,
        .html = MarkdownHtml::toHtml(report.markdown),
        .notices = ReportCard::noticeMessages(report.notices),
    };
}

} // namespace

MarkdownReportRenderer::MarkdownReportRenderer(const MarkdownReportMessage &report,
                                               LinkHandler linkHandler, QWidget *parent)
    : ReportCard(contentOf(report), std::move(linkHandler), parent)
{
}

} // namespace tovrin::ui
