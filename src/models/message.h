#pragma once

#include "models/html_report_message.h"
#include "models/json_support.h"
#include "models/markdown_report_message.h"
#include "models/svg_report_message.h"
#include "models/timestamp.h"

#include <QString>
#include <QStringView>

#include <nlohmann/json.hpp>

#include <optional>

namespace tovrin {

// How a chat message is drawn; the value of Message::kind.
struct MessageKind
{
    static constexpr QStringView text = u"text";
    static constexpr QStringView html = HtmlReportMessage::kType;
    static constexpr QStringView markdown = MarkdownReportMessage::kType;
    static constexpr QStringView svg = SvgReportMessage::kType;
    static constexpr QStringView compiledRun = u"compiled_run";
    static constexpr QStringView stockChart = u"stockChart";
    static constexpr QStringView mcpAccessRequest = u"mcpAccessRequest";
    static constexpr QStringView runtimeUserInputRequest = u"runtimeUserInputRequest";
};

// One entry of an agent's Run Console history: a prompt, a reply or report, a tool-call line or
// a request that pauses a run. Stored as one compact line of "output.jsonl".
struct Message
{
    QString text;
    bool isUser = false;
    bool isToolEvent = false;
    QString kind = MessageKind::text.toString();
    // Kind-specific content; only ever a JSON object.
    std::optional<Json> payload;
    // Local time for messages the system creates.
    Timestamp timestamp;
    // The JSON form of the TokenUsage of the model turn behind a reply; only ever a JSON object.
    std::optional<Json> usage;

    // The seven keys in order, each always present; an absent payload or usage is null.
    Json toJson() const;
    // Throws FormatException for a missing "text", "isUser" or "timestamp", a mistyped "text",
    // "isUser", "isToolEvent" or "kind", or an unparsable time. A "payload" or "usage" that is not
    // an object reads as absent.
    static Message fromJson(const Json &json);

    // The report this message carries when its kind is that report's type and it has a payload;
    // none otherwise. Never throws.
    std::optional<HtmlReportMessage> htmlReport() const;
    std::optional<MarkdownReportMessage> markdownReport() const;
    std::optional<SvgReportMessage> svgReport() const;

    friend bool operator==(const Message &, const Message &) = default;
};

} // namespace tovrin
