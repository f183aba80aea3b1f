/*
 * Turns a model's SVG reply into a checked and shortened report, and converts that report to and
 * from its stored payload. normalize() is the path for new replies: it settles the texts, tests
 * the image against the rules, cuts it and tests it again, collecting a notice for each cut.
 * toJson() and fromJson() only move the fields, so they rely on normalize() having run before the
 * report was stored.
 */
#include "models/svg_report_message.h"

#include "models/exceptions.h"
#include "models/report_message_support.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

using Support = ReportMessageSupport;

constexpr qsizetype kSvgLimit = 50000;

// Throws at the first rule that matches, so an image that breaks several gets only the message of
// the earliest in the list. The patterns search the raw text rather than parsed elements.
void checkSafeSvg(const QString &svg)
{
    // Static, so the patterns are built once and reused by later calls.
    static const std::pair<QRegularExpression, QString> rules[] = {
        {Support::pattern(
             uR"(<\s*/?\s*(script|iframe|foreignobject|object|embed|video|audio|form|input)\b)"_s),
         u"SVG report contains unsupported executable or embedded content."_s},
        // Browsers also read an attribute after "/" or straight after a quoted value.
        {Support::pattern(uR"([\s/"']on[a-z]+\s*=)"_s),
         u"SVG report contains event handler attributes."_s},
        {Support::pattern(
             uR"(\b(href|xlink:href|src)\s*=\s*["']?\s*(javascript:|data:|vbscript:|file:|https?:))"_s),
         u"SVG report contains unsafe or remote URL references."_s},
    };
    for (const auto &[rule, message] : rules) {
        if (rule.match(svg).hasMatch()) {
            throw FormatException(message);
        }
    }
}

} // namespace

SvgReportMessage SvgReportMessage::normalize(const Json &object)
{
    static const QRegularExpression rootOpen = Support::pattern(uR"(<svg\b)"_s);
    static const QRegularExpression rootClose = Support::pattern(uR"(</svg\s*>)"_s);

    SvgReportMessage report;
    std::vector<Json> cutNotices;

    report.title = Support::normalizeTitle(object, u"Chart"_s, cutNotices);
    // The title must be settled first because it is the default here. It is already within 120
    // code units, so using it cannot cause a second notice.
    report.fallbackText = Support::normalizeFallbackText(object, report.title, cutNotices);

    const QString svg = Support::optionalText(object, "svg");
    // The text was trimmed, so an image of only whitespace is refused like a missing one.
    if (svg.isEmpty()) {
        throw FormatException(u"SVG report requires non-empty svg."_s);
    }
    if (!rootOpen.match(svg).hasMatch() || !rootClose.match(svg).hasMatch()) {
        throw FormatException(u"SVG report requires a single <svg> root element."_s);
    }
    // Runs on the full text, so content beyond the limit still refuses the image instead of being
    // cut away unnoticed.
    checkSafeSvg(svg);
    report.svg = Support::limit(svg, kSvgLimit, "svg_truncated", "SVG limited to 50000 characters.",
                                cutNotices);
    // Cutting can create a match that was not there before: in "<scripts" the word goes on after
    // "script", but a cut right before the final "s" ends the word, and the first rule applies.
    checkSafeSvg(report.svg);
    report.notices = Support::withSuppliedNotices(std::move(cutNotices), object);
    return report;
}

Json SvgReportMessage::toJson() const
{
    Json json = Support::payloadHead(kType, title);
    json["svg"] = svg;
    Support::finishPayload(json, notices, fallbackText);
    return json;
}

SvgReportMessage SvgReportMessage::fromJson(const Json &json)
{
    SvgReportMessage report;
    // Values are taken as stored, without trimming, defaults or limits, so reading a payload does
    // not alter its texts.
    report.title = textFormOf(json, "title");
    report.svg = textFormOf(json, "svg");
    report.notices = Support::notices(json);
    report.fallbackText = textFormOf(json, "fallbackText");
    return report;
}

} // namespace tovrin
