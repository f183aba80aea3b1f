#pragma once

#include "models/html_report_message.h"
#include "ui/web/report_card.h"

namespace tovrin::ui {

// The card of an HTML report: header, the summary when it is not empty, the report's HTML,
// the notices.
class HtmlReportRenderer final : public ReportCard
{
    Q_OBJECT

public:
    HtmlReportRenderer(const HtmlReportMessage &report, LinkHandler linkHandler,
                       QWidget *parent = nullptr);
};

} // namespace tovrin::ui
