/*
 * Checks chat message records as they are read from JSON, written back and opened as reports.
 * Tests of reading mostly start from one minimal valid record and change a single aspect, so a
 * failure points at that key. Malformed required fields raise FormatException, whereas an unusable
 * payload or usage is dropped quietly. Timestamps must survive with their microseconds and their
 * local or UTC form, and the report accessors depend on both the kind and the payload.
 */
#include "models/message.h"

#include "models/exceptions.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

// Holds just the three required keys. Each call returns a fresh object, so a test can alter it
// freely.
Json minimal()
{
    return Json{{"text", "Hello"}, {"isUser", true}, {"timestamp", "2024-03-05T07:07:08.009"}};
}

TEST(MessageTest, MinimalMessageIsWrittenBackWithAllKeys)
{
    const Message message = Message::fromJson(minimal());
    EXPECT_EQ(message.text, u"Hello"_s);
    EXPECT_TRUE(message.isUser);
    EXPECT_FALSE(message.isToolEvent);
    EXPECT_EQ(message.kind, u"text"_s);
    EXPECT_FALSE(message.payload);
    EXPECT_FALSE(message.usage);
    EXPECT_EQ(message.timestamp, Timestamp::fromLocal(2024, 3, 5, 7, 7, 8, 9));
    // Keys absent from the input are written too: defaults for the flag and the kind, null for
    // payload and usage.
    EXPECT_EQ(
        dumpCompact(message.toJson()),
        uR"({"text":"Hello","isUser":true,"isToolEvent":false,"kind":"text","payload":null,"timestamp":"2024-03-05T07:07:08.009","usage":null})"_s);
}

TEST(MessageTest, FullMessageRoundTrips)
{
    // The text "{}" must stay text and not be parsed, 2.0 must not turn into 2, and the last
    // microsecond must survive.
    const Json json = Json::parse(
        R"({"text":"{}","isUser":false,"isToolEvent":true,"kind":"compiled_run","payload":{"type":"compiled_run","steps":[1,2.0]},"timestamp":"2024-07-01T23:59:59.000001","usage":{"inputTokens":3},"unknown":1})");
    const Message message = Message::fromJson(json);
    // Unknown keys are not carried along, so the expected text is the input without that one.
    Json expected = json;
    expected.erase("unknown");
    EXPECT_EQ(dumpCompact(message.toJson()), dumpCompact(expected));
}

TEST(MessageTest, PayloadAndUsageAreTakenOnlyAsObjects)
{
    // Everything except an object is treated as absent, without an exception, so a record with a
    // damaged payload can still be read.
    const Json values[] = {nullptr, Json::array({1}), 5, "text", true};
    for (const Json &value : values) {
        SCOPED_TRACE(value.dump());
        Json json = minimal();
        json["payload"] = value;
        json["usage"] = value;
        const Message message = Message::fromJson(json);
        EXPECT_FALSE(message.payload);
        EXPECT_FALSE(message.usage);
    }
}

TEST(MessageTest, RefusesMalformedRecords)
{
    struct Case
    {
        const char *name;
        const char *key;
        Json value; // null removes the key
        // A fragment of the message, searched for after the common prefix has been checked.
        QString expected;
    };
    // "isToolEvent" and "kind" may be absent, as the minimal record shows, but a value of the
    // wrong type is still refused. 30 February is an error and does not roll over into March.
    const Case cases[] = {
        {"missing text", "text", nullptr, u"\"text\" is required"_s},
        {"numeric text", "text", 1, u"\"text\" must be text, not 1"_s},
        {"missing isUser", "isUser", nullptr, u"\"isUser\" is required"_s},
        {"textual isUser", "isUser", "true", u"\"isUser\" must be true or false, not \"true\""_s},
        {"numeric isToolEvent", "isToolEvent", 0, u"\"isToolEvent\" must be true or false"_s},
        {"list kind", "kind", Json::array(), u"\"kind\" must be text, not []"_s},
        {"missing timestamp", "timestamp", nullptr, u"\"timestamp\" is required"_s},
        {"numeric timestamp", "timestamp", 1700000000, u"\"timestamp\" must be an ISO-8601 time"_s},
        {"unparsable timestamp", "timestamp", "yesterday",
         u"\"timestamp\" is not an ISO-8601 time: \"yesterday\""_s},
        {"impossible date", "timestamp", "2024-02-30T10:00:00", u"is not an ISO-8601 time"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Json json = minimal();
        // Null is the marker for a missing key, so these cases erase the key instead of storing
        // null in it.
        if (c.value.is_null()) {
            json.erase(c.key);
        } else {
            json[c.key] = c.value;
        }
        try {
            Message::fromJson(json);
            ADD_FAILURE() << "accepted";
        } catch (const FormatException &error) {
            EXPECT_TRUE(error.message().startsWith(u"Invalid message record: "_s))
                << error.message().toStdString();
            EXPECT_TRUE(error.message().contains(c.expected)) << error.message().toStdString();
        }
    }
    // The record itself must be an object; an empty list is refused as well.
    EXPECT_THROW(Message::fromJson(Json::array()), FormatException);
}

TEST(MessageTest, TimesKeepTheirFormAndInstant)
{
    // The fraction has three digits when the microseconds are zero and six otherwise, and a
    // trailing Z is kept. Each text is already in that form, so it must come back unchanged.
    const QString texts[] = {
        u"2024-03-05T07:07:08.009"_s,
        u"2024-03-05T07:07:08.009012"_s,
        u"2024-03-05T06:07:08.000Z"_s,
        u"2024-10-27T02:30:00.000001Z"_s,
    };
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        Json json = minimal();
        json["timestamp"] = text;
        EXPECT_EQ(Message::fromJson(json).toJson()["timestamp"].get<QString>(), text);
    }

    // Other spellings read to the same instant and are written in the canonical form.
    Json json = minimal();
    // An offset is converted to UTC: 08:07:08.5 at +01:00 becomes 07:07:08.500Z. The space
    // separator and the single fraction digit are normalized as well.
    json["timestamp"] = "2024-03-05 08:07:08.5+01:00";
    const Message message = Message::fromJson(json);
    EXPECT_EQ(message.timestamp, Timestamp::fromUtc(2024, 3, 5, 7, 7, 8, 500));
    EXPECT_EQ(message.toJson()["timestamp"], "2024-03-05T07:07:08.500Z");

    // A message the system creates now reads back to the same instant, still local.
    const Message created{.text = u"x"_s, .timestamp = Timestamp::now().addMicros(7)};
    // The extra 7 microseconds exercise the part below the millisecond. A local time is written
    // without Z, which is how reading knows that it is not UTC.
    const Message read = Message::fromJson(created.toJson());
    EXPECT_EQ(read.timestamp, created.timestamp);
    EXPECT_FALSE(read.timestamp.isUtc());
}

TEST(MessageTest, ReportAccessors)
{
    // An empty object is enough for a report with default fields. The accessor does not apply the
    // checks of normalize, and the accessors for the other kinds return nothing.
    Message html{.text = u"r"_s, .kind = u"text/html"_s, .payload = Json::object()};
    const std::optional<HtmlReportMessage> empty = html.htmlReport();
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, HtmlReportMessage{});
    EXPECT_FALSE(html.markdownReport());
    EXPECT_FALSE(html.svgReport());

    const HtmlReportMessage report = HtmlReportMessage::normalize(
        Json{{"title", "T"}, {"html", "<p>x</p>"}, {"sources", {Json{{"title", "S"}}}}});
    html.payload = report.toJson();
    EXPECT_EQ(html.htmlReport(), report);

    // The kind matches, but without a payload there is no report; this differs from the empty
    // object above.
    const Message markdownWithoutPayload{.text = u"r"_s, .kind = u"text/markdown"_s};
    EXPECT_FALSE(markdownWithoutPayload.markdownReport());

    const SvgReportMessage svgReport = SvgReportMessage::normalize(Json{{"svg", "<svg></svg>"}});
    const Message svg{.text = u"r"_s, .kind = u"image/svg+xml"_s, .payload = svgReport.toJson()};
    EXPECT_FALSE(svg.htmlReport());
    EXPECT_FALSE(svg.markdownReport());
    EXPECT_EQ(svg.svgReport(), svgReport);

    // A payload need not come from toJson: one with just the markdown is readable.
    const Message markdown{
        .text = u"r"_s, .kind = u"text/markdown"_s, .payload = Json{{"markdown", "# x"}}};
    ASSERT_TRUE(markdown.markdownReport());
    EXPECT_EQ(markdown.markdownReport()->markdown, u"# x"_s);
}

} // namespace
