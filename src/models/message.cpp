/*
 * Stores chat messages as JSON and gives typed access to the reports they carry. Reading is strict
 * about the basic fields but lenient about payload and usage, whose content is not examined until
 * a report is asked for. The three report accessors share one template, which picks the reader by
 * the message's kind.
 */
#include "models/message.h"

#include "models/strict_json_reader.h"

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Null, text and arrays all count as absent, which keeps the rule that payload and usage hold only
// objects.
std::optional<Json> objectOrNone(const Json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || !it->is_object()) {
        return std::nullopt;
    }
    return *it;
}

// The kind is compared before the payload is parsed, so a payload of another kind never reaches
// this report's reader.
template <typename Report> std::optional<Report> report(const Message &message)
{
    if (message.kind != Report::kType || !message.payload) {
        return std::nullopt;
    }
    // The readers do not check the payload; should one still fail, the message shows no report
    // rather than failing the screen that draws it.
    try {
        return Report::fromJson(*message.payload);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace

Json Message::toJson() const
{
    Json json = Json::object();
    json["text"] = text;
    json["isUser"] = isUser;
    json["isToolEvent"] = isToolEvent;
    json["kind"] = kind;
    json["payload"] = jsonOrNull(payload);
    json["timestamp"] = timestamp.toIso8601();
    json["usage"] = jsonOrNull(usage);
    return json;
}

Message Message::fromJson(const Json &json)
{
    const StrictJsonReader reader(json, u"message"_s);
    Message message;
    message.text = reader.requiredString("text");
    message.isUser = reader.requiredBool("isUser");
    message.isToolEvent = reader.boolOr("isToolEvent", false);
    message.kind = reader.stringOr("kind", MessageKind::text.toString());
    // Read past the strict reader on purpose of leniency: a malformed payload costs the message
    // its report, not the whole history entry.
    message.payload = objectOrNone(json, "payload");
    message.timestamp = reader.requiredTime("timestamp");
    message.usage = objectOrNone(json, "usage");
    return message;
}

std::optional<HtmlReportMessage> Message::htmlReport() const
{
    return report<HtmlReportMessage>(*this);
}

std::optional<MarkdownReportMessage> Message::markdownReport() const
{
    return report<MarkdownReportMessage>(*this);
}

std::optional<SvgReportMessage> Message::svgReport() const
{
    return report<SvgReportMessage>(*this);
}

} // namespace tovrin
