/*
 * Turns an SVG report into the content of a card, scalable when the drawing states its size. The
 * size is read by regular expressions from the first svg opening tag, where a usable viewBox wins
 * over width and height. The same parse serves both the choice of layout and the rewriting of the
 * markup, so the two agree.
 */
#include "ui/web/svg_report_renderer.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

struct IntrinsicSize
{
    QSizeF size;
    // Tells scalableMarkup that the tag already has a usable viewBox and the markup can stay as it
    // is.
    bool fromViewBox = false;
    // Where "<svg" ends in the markup.
    qsizetype nameEnd = 0;
};

const QRegularExpression &openingTag()
{
    static const QRegularExpression re(u"<svg\\b[^>]*>"_s);
    return re;
}

const QRegularExpression &viewBoxPattern()
{
    // Captures just the last two of the four numbers: "-5 -5 100 50" gives 100 and 50.
    static const QRegularExpression re(
        u"viewBox\\s*=\\s*[\"']\\s*[-\\d.]+\\s+[-\\d.]+\\s+([\\d.]+)\\s+([\\d.]+)\\s*[\"']"_s,
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// The attribute name must stand alone: "stroke-width" or "data-height" on the tag are no size.
QRegularExpression dimensionPattern(const QString &name)
{
    return QRegularExpression(
        u"(?<![\\w-])%1\\s*=\\s*[\"']\\s*([\\d.]+)\\s*(?:px)?\\s*[\"']"_s.arg(name),
        QRegularExpression::CaseInsensitiveOption);
}

std::optional<double> positive(const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    // The negated comparison turns down NaN along with zero and negative values.
    if (!ok || !(value > 0)) {
        return std::nullopt;
    }
    return value;
}

std::optional<IntrinsicSize> intrinsicSize(const QString &svg)
{
    const QRegularExpressionMatch tag = openingTag().match(svg);
    if (!tag.hasMatch()) {
        return std::nullopt;
    }
    const QString text = tag.captured(0);
    // An offset into the whole markup, not into the tag: a tag that starts at 10 gives 14.
    const qsizetype nameEnd = tag.capturedStart(0) + 4;
    const QRegularExpressionMatch viewBox = viewBoxPattern().match(text);
    if (viewBox.hasMatch()) {
        const auto width = positive(viewBox.captured(1));
        const auto height = positive(viewBox.captured(2));
        // A zero extent, as in "0 0 0 50", falls through to the width and height attributes.
        if (width && height) {
            return IntrinsicSize{QSizeF(*width, *height), true, nameEnd};
        }
    }
    static const QRegularExpression widthPattern = dimensionPattern(u"width"_s);
    static const QRegularExpression heightPattern = dimensionPattern(u"height"_s);
    const QRegularExpressionMatch width = widthPattern.match(text);
    const QRegularExpressionMatch height = heightPattern.match(text);
    // Both are needed, as plain or px numbers; width="100%" does not match and leaves the drawing
    // without a size.
    if (width.hasMatch() && height.hasMatch()) {
        const auto w = positive(width.captured(1));
        const auto h = positive(height.captured(1));
        if (w && h) {
            return IntrinsicSize{QSizeF(*w, *h), false, nameEnd};
        }
    }
    return std::nullopt;
}

ReportCard::Content contentOf(const SvgReportMessage &report)
{
    // Without a size the card gets the markup untouched, the flow layout and no aspect size.
    const std::optional<QSizeF> size = SvgReportRenderer::parseIntrinsicSize(report.svg);
    return ReportCard::Content{
        .kind = ReportCard::Kind::svg,
        .title = report.title,
        .html = size ? SvgReportRenderer::scalableMarkup(report.svg) : report.svg,
        .layout = size ? ReportDocument::Layout::fillWithSvg : ReportDocument::Layout::flow,
        .aspectSize = size,
        .notices = ReportCard::noticeMessages(report.notices),
    };
}

} // namespace

SvgReportRenderer::SvgReportRenderer(const SvgReportMessage &report, LinkHandler linkHandler,
                                     QWidget *parent)
    : ReportCard(contentOf(report), std::move(linkHandler), parent)
{
}

std::optional<QSizeF> SvgReportRenderer::parseIntrinsicSize(const QString &svg)
{
    const std::optional<IntrinsicSize> size = intrinsicSize(svg);
    if (!size) {
        return std::nullopt;
    }
    return size->size;
}

QString SvgReportRenderer::scalableMarkup(const QString &svg)
{
    const std::optional<IntrinsicSize> size = intrinsicSize(svg);
    if (!size || size->fromViewBox) {
        return svg;
    }
    QString markup = svg;
    // A tag with width="200" and height="100px" gains viewBox="0 0 200 100" and keeps its own
    // attributes.
    markup.insert(size->nameEnd,
                  u" viewBox=\"0 0 %1 %2\""_s.arg(size->size.width()).arg(size->size.height()));
    return markup;
}

} // namespace tovrin::ui
