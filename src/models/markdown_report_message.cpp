#include "models/markdown_report_message.h"

#include "models/exceptions.h"
#include "models/report_message_support.h"

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

using Support = ReportMessageSupport;

constexpr qsizetype kTitleLimit = 120;
constexpr qsizetype kFallbackLimit = 2000;
constexpr qsizetype kMarkdownLimit = 50000;

} // namespace

MarkdownReportMessage MarkdownReportMessage::normalize(const Json &object)
{
    MarkdownReportMessage report;
    std::vector<Json> cutNotices;

    report.title =
        Support::limit(Support::requiredText(object, "title", u"Report"_s), kTitleLimit,
                       "title_truncated", "Title limited to 120 characters.", cutNotices);
    const QString markdown = Support::optionalText(object, "markdown");
    if (markdown.isEmpty()) {
        throw FormatException(u"Markdown report requires non-empty markdown."_s);
    }
    report.markdown = Support::limit(markdown, kMarkdownLimit, "markdown_truncated",
                                     "Markdown limited to 50000 characters.", cutNotices);
    report.fallbackText = Support::limit(
        Support::requiredText(object, "fallbackText", report.title), kFallbackLimit,
        "fallback_text_truncated", "Fallback text limited to 2000 characters.", cutNotices);

    report.notices = std::move(cutNotices);
    for (Json &notice : Support::objectElements(object, "notices")) {
        report.notices.push_back(std::move(notice));
    }
    return report;
}

Json MarkdownReportMessage::toJson() const
{
    Json json = Json::object();
    json["type"] = kType.toString();
    json["version"] = 1;
    json["title"] = title;
    json["markdown"] = markdown;
    if (!notices.empty()) {
        json["notices"] = Support::toArray(notices);
    }
    json["fallbackText"] = fallbackText;
    return json;
}

MarkdownReportMessage MarkdownReportMessage::fromJson(const Json &json)
{
    MarkdownReportMessage report;
    report.title = textFormOf(json, "title");
    report.markdown = textFormOf(json, "markdown");
    report.notices = Support::objectElements(json, "notices");
    report.fallbackText = textFormOf(json, "fallbackText");
    return report;
}

} // namespace tovrin
