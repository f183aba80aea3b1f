#pragma once

#include "models/svg_report_message.h"
#include "ui/web/report_card.h"

#include <QSizeF>

#include <optional>

namespace tovrin::ui {

// The card of an SVG report: header, the SVG inline in the report document, the notices. With an
// intrinsic size the drawing fills a box as wide as the card with the size's aspect ratio;
// without one it takes its document's own height.
class SvgReportRenderer final : public ReportCard
{
    Q_OBJECT

public:
    SvgReportRenderer(const SvgReportMessage &report, LinkHandler linkHandler,
                      QWidget *parent = nullptr);

    // The size of the first opening svg tag ("<svg" at a word boundary, case matters): its
    // viewBox's width and height when both are above 0, else its width and height attributes
    // (digits and "." with an optional "px") when both are above 0, else none.
    static std::optional<QSizeF> parseIntrinsicSize(const QString &svg);
    // The markup with a viewBox "0 0 <width> <height>" on the first svg tag when it has a size
    // from its width and height attributes only, so that its drawing scales with its box.
    static QString scalableMarkup(const QString &svg);
};

} // namespace tovrin::ui
