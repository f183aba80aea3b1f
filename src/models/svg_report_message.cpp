#include "models/svg_report_message.h"

#include "models/exceptions.h"
#include "models/report_message_support.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

using Support = ReportMessageSupport;

constexpr qsizetype kTitleLimit = 120;
constexpr qsizetype kFallbackLimit = 2000;
constexpr qsizetype kSvgLimit = 50000;

void checkSafeSvg(const QString &svg)
{
    static const std::pair<QRegularExpression, QString> rules[] = {
        {Support::pattern(
             uR"(<\s*/?\s*(script|iframe|foreignobject|object|embed|video|audio|form|input)\b)"_s),
         u"SVG report contains unsupported executable or embedded content."_s},
        {Support::pattern(uR"(\son[a-z]+\s*=)"_s),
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

    report.title =
        Support::limit(Support::requiredText(object, "title", u"Chart"_s), kTitleLimit,
                       "title_truncated", "Title limited to 120 characters.", cutNotices);
    report.fallbackText = Support::limit(
        Support::requiredText(object, "fallbackText", report.title), kFallbackLimit,
        "fallback_text_truncated", "Fallback text limited to 2000 characters.", cutNotices);

    const QString svg = Support::optionalText(object, "svg");
    if (svg.isEmpty()) {
        throw FormatException(u"SVG report requires non-empty svg."_s);
    }
    if (!rootOpen.match(svg).hasMatch() || !rootClose.match(svg).hasMatch()) {
        throw FormatException(u"SVG report requires a single <svg> root element."_s);
    }
    checkSafeSvg(svg);
    report.svg = Support::limit(svg, kSvgLimit, "svg_truncated", "SVG limited to 50000 characters.",
                                cutNotices);
    checkSafeSvg(report.svg);

    report.notices = std::move(cutNotices);
    for (Json &notice : Support::objectElements(object, "notices")) {
        report.notices.push_back(std::move(notice));
    }
    return report;
}

Json SvgReportMessage::toJson() const
{
    Json json = Json::object();
    json["type"] = kType.toString();
    json["version"] = 1;
    json["title"] = title;
    json["svg"] = svg;
    if (!notices.empty()) {
        json["notices"] = Support::toArray(notices);
    }
    json["fallbackText"] = fallbackText;
    return json;
}

SvgReportMessage SvgReportMessage::fromJson(const Json &json)
{
    SvgReportMessage report;
    report.title = textFormOf(json, "title");
    report.svg = textFormOf(json, "svg");
    report.notices = Support::objectElements(json, "notices");
    report.fallbackText = textFormOf(json, "fallbackText");
    return report;
}

} // namespace tovrin
