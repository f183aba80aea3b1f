#pragma once

#include "models/markdown_report_message.h"
#include "ui/web/report_card.h"

namespace tovrin::ui {

// The card of a Markdown report: header, the Markdown as HTML (GitHub dialect, raw HTML left
// out), the notices.
class MarkdownReportRenderer final : public ReportCard
{
    Q_OBJECT

public:
    MarkdownReportRenderer(const MarkdownReportMessage &report, LinkHandler linkHandler,
                           QWidget *parent = nullptr);
};

} // namespace tovrin::ui
