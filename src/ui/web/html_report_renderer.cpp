/*
 * Turns an HTML report message into the content of a ReportCard, which does the layout and
 * drawing.
 */
#include "ui/web/html_report_renderer.h"

namespace tovrin::ui {

namespace {

ReportCard::Content contentOf(const HtmlReportMessage &report)
{
    // The layout and aspectSize keep their defaults, so the height comes from the laid out
    // document.
    return ReportCard::Content{
        .kind = ReportCard::Kind::html,
        .title = report.title,
        .summary = report.summary,
        .html = report.html,
        .notices = ReportCard::noticeMessages(report.notices),
    };
}

} // namespace

HtmlReportRenderer::HtmlReportRenderer(const HtmlReportMessage &report, LinkHandler linkHandler,
                                       QWidget *parent)
    : ReportCard(contentOf(report), std::move(linkHandler), parent)
{
}

} // namespace tovrin::ui
