/*
 * Builds a Markdown report from a model's object and converts reports to and from their stored
 * payload. Only normalize rejects or shortens anything; fromJson takes the stored texts as they
 * stand, with "" for missing ones.
 */
#include "models/markdown_report_message.h"

#include "models/exceptions.h"
#include "models/report_message_support.h"

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

using Support = ReportMessageSupport;

// The notice text in normalize spells this number out, so the two must change together.
constexpr qsizetype kMarkdownLimit = 50000;

} // namespace

MarkdownReportMessage MarkdownReportMessage::normalize(const Json &object)
{
    MarkdownReportMessage report;
    std::vector<Json> cutNotices;

    // The title comes first because the fallback text is derived with it. The same cutNotices list
    // passes through the title, Markdown and fallback steps.
    report.title = Support::normalizeTitle(object, u"Report"_s, cutNotices);
    const QString markdown = Support::optionalText(object, "markdown");
    if (markdown.isEmpty()) {
        throw FormatException(u"Markdown report requires non-empty markdown."_s);
    }
    report.markdown = Support::limit(markdown, kMarkdownLimit, "markdown_truncated",
                                     "Markdown limited to 50000 characters.", cutNotices);
    report.fallbackText = Support::normalizeFallbackText(object, report.title, cutNotices);
    // This moves cutNotices away, so it has to follow the last step that may add to it.
    report.notices = Support::withSuppliedNotices(std::move(cutNotices), object);
    return report;
}

Json MarkdownReportMessage::toJson() const
{
    Json json = Support::payloadHead(kType, title);
    json["markdown"] = markdown;
    Support::finishPayload(json, notices, fallbackText);
    return json;
}

MarkdownReportMessage MarkdownReportMessage::fromJson(const Json &json)
{
    MarkdownReportMessage report;
    report.title = textFormOf(json, "title");
    report.markdown = textFormOf(json, "markdown");
    report.notices = Support::notices(json);
    report.fallbackText = textFormOf(json, "fallbackText");
    return report;
}

} // namespace tovrin
