/*
 * Checks how one agent message is turned into the payload that is mirrored to the cloud. The
 * policy picks a type from the status and the message, chooses the body from an artifact notice, a
 * report's fallback text or the message text, and cuts long text to a byte limit. The tables vary
 * one input at a time on a base message, and the last test compares a complete serialized payload.
 * No cloud, account or stored state is involved, so the tests can run in any order.
 */
#include "services/account/run_console_payload_policy.h"

#include "models/agent.h"
#include "models/message.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

const QString kFourBytes = u"\U0001F600"_s; // one character, four UTF-8 bytes, a surrogate pair

Message textMessage(const QString &text)
{
    Message message;
    message.text = text;
    // The local time and the 250 ms are there to show that createdAt is written in UTC and keeps
    // its milliseconds.
    message.timestamp = Timestamp::fromUtc(2025, 3, 1, 12, 0, 0, 250).toLocal();
    return message;
}

// Passes no attention reason and a fixed sequence of 7; a test that needs other values calls the
// policy itself.
RemoteRunConsoleMessage build(const Message &message, const QString &status = u"completed"_s)
{
    const Agent agent(u"agent-1"_s, u"Writer"_s, Timestamp::fromUtc(2025, 1, 1));
    return RunConsolePayloadPolicy().buildMessage(agent, std::nullopt, message, u"run-1"_s, 7,
                                                  status);
}

TEST(RunConsolePayloadPolicyTest, BodiesAreCutAtWholeCharactersWithinTheLimit)
{
    struct Case
    {
        const char *name;
        QString text;
        QString body;
        // Empty means the text fits. All the truncation fields expected below follow from this one
        // value.
        std::optional<qint64> originalSize;
    };
    const QString limit(16384, u'a');
    // The limit counts UTF-8 bytes, and a character that doesn't fit whole is dropped. With 16381
    // letters, three bytes are free but the next character needs four, so the body stays at 16381.
    // For the euro sign, 16384 / 3 gives 5461 characters, or 16383 bytes, out of 18000.
    const Case cases[] = {
        {"exactly the limit", limit, limit, std::nullopt},
        {"one byte more", limit + u"b"_s, limit, 16385},
        {"a two-byte character across the cut", QString(16383, u'a') + u"é"_s, QString(16383, u'a'),
         16385},
        {"a two-byte character ending at the limit", QString(16382, u'a') + u"éb"_s,
         QString(16382, u'a') + u"é"_s, 16385},
        {"a four-byte character three bytes short of the cut", QString(16381, u'a') + kFourBytes,
         QString(16381, u'a'), 16385},
        {"a four-byte character ending at the limit", QString(16380, u'a') + kFourBytes + u"b"_s,
         QString(16380, u'a') + kFourBytes, 16385},
        {"three-byte characters", QString(6000, u'€'), QString(5461, u'€'), 18000},
        {"empty", u""_s, u""_s, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const RemoteRunConsoleMessage message = build(textMessage(c.text));
        EXPECT_EQ(message.body, c.body);
        // A character split by the cut would decode to the replacement character.
        EXPECT_FALSE(message.body.contains(QChar(QChar::ReplacementCharacter)));
        // Measured after encoding, since QString's own size counts UTF-16 units, not bytes.
        EXPECT_LE(message.body.toUtf8().size(), RunConsolePayloadPolicy::kMaxBodyBytes);
        const bool cut = c.originalSize.has_value();
        EXPECT_EQ(message.isTruncated, cut);
        EXPECT_EQ(message.originalSizeBytes, c.originalSize);
        EXPECT_EQ(message.truncationReason,
                  cut ? std::optional(u"max_body_bytes"_s) : std::nullopt);
        EXPECT_EQ(message.moreDetailAvailableInQuennel, cut);
    }
}

TEST(RunConsolePayloadPolicyTest, MessageTypesAndBodySources)
{
    struct Case
    {
        const char *name;
        std::function<void(Message &)> change;
        QString status;
        QString type;
        QString body;
    };
    const auto tool = [](Message &m) { m.isToolEvent = true; };
    // The rows show which rule wins: approval beats a tool event, and a tool event or a bracketed
    // system line beats the failed status, which makes an error only of a plain reply. In bodies
    // CR LF becomes LF, a lone CR stays, and text of nothing but white space becomes empty.
    const Case cases[] = {
        {"approval wins over a tool event", tool, u"approval_required"_s, u"approval"_s,
         u"reply"_s},
        {"tool event", tool, u"failed"_s, u"tool"_s, u"reply"_s},
        {"user prompt", [](Message &m) { m.isUser = true; }, u"completed"_s, u"user"_s, u"reply"_s},
        {"execution line", [](Message &m) { m.text = u"[Execution failed] x"_s; }, u"failed"_s,
         u"system"_s, u"[Execution failed] x"_s},
        {"trigger line", [](Message &m) { m.text = u"[Trigger: cron]"_s; }, u"completed"_s,
         u"system"_s, u"[Trigger: cron]"_s},
        {"a failed run's reply", [](Message &) {}, u"failed"_s, u"error"_s, u"reply"_s},
        {"an assistant reply", [](Message &) {}, u"waiting"_s, u"assistant"_s, u"reply"_s},
        {"CR LF line ends", [](Message &m) { m.text = u"a\r\nb\r\n\rc"_s; }, u"completed"_s,
         u"assistant"_s, u"a\nb\n\rc"_s},
        {"blank reply", [](Message &m) { m.text = u" \r\n\t"_s; }, u"completed"_s, u"assistant"_s,
         u""_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Message message = textMessage(u"reply"_s);
        c.change(message);
        const RemoteRunConsoleMessage built = build(message, c.status);
        EXPECT_EQ(built.messageType, c.type);
        EXPECT_EQ(built.body, c.body);
        EXPECT_EQ(built.status, c.status);
    }
}

TEST(RunConsolePayloadPolicyTest, ArtifactsAndReportsStandInForTheText)
{
    struct Case
    {
        const char *payload;
        bool artifact;
    };
    // A path counts as soon as it is not null, even when empty. The artifact flag counts only as
    // the boolean true, so the string "true" leaves the message an ordinary reply.
    const Case cases[] = {
        {R"({"artifactPath":"files/report.pdf"})", true},     {R"({"artifact":true})", true},
        {R"({"artifactPath":"","artifact":false})", true},    {R"({"artifact":"true"})", false},
        {R"({"artifact":false,"artifactPath":null})", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.payload);
        Message message = textMessage(u"the long reply"_s);
        message.payload = Json::parse(c.payload);
        const RemoteRunConsoleMessage built = build(message);
        EXPECT_EQ(built.artifactPlaceholder, c.artifact);
        // More detail is announced although nothing was cut, because the notice replaces the whole
        // text.
        EXPECT_EQ(built.moreDetailAvailableInQuennel, c.artifact);
        EXPECT_EQ(built.body,
                  c.artifact ? RunConsolePayloadPolicy::kArtifactBody : u"the long reply"_s);
        EXPECT_FALSE(built.isTruncated);
    }

    Message report = textMessage(u"<p>shown in the app</p>"_s);
    report.kind = u"text/html"_s;
    // The empty summary is missing from the expected report, and the body is the fallback text x,
    // not the message's own text.
    report.payload =
        Json{{"title", "Weekly"}, {"summary", ""}, {"html", "<p>x</p>"}, {"fallbackText", "x"}};
    const Json json = RunConsolePayloadPolicy()
                          .buildMessage(Agent(u"agent-1"_s, u"Writer"_s, Timestamp()),
                                        u"needs_input"_s, report, u"run-1"_s, 3, u"waiting"_s)
                          .toJson();
    // Compared as text, so the order of the keys is checked along with the values, and unset sizes
    // and reasons must appear as null.
    EXPECT_EQ(json.dump(),
              R"({"agentId":"agent-1","runId":"run-1","sequence":3,)"
              R"("createdAt":"2025-03-01T12:00:00.250Z","messageType":"assistant",)"
              R"("status":"waiting","body":"x","isTruncated":false,"originalSizeBytes":null,)"
              R"("truncationReason":null,"moreDetailAvailableInQuennel":false,)"
              R"("artifactPlaceholder":false,"htmlReport":{"title":"Weekly","html":"<p>x</p>",)"
              R"("fallbackText":"x"},"attentionReason":"needs_input",)"
              R"("sourceRuntimeHostId":"quennel-desktop"})");

    // Without a payload there is no report: the text is mirrored.
    report.payload.reset();
    // The kind is still text/html here, so the kind alone doesn't make a report.
    const RemoteRunConsoleMessage plain = build(report);
    EXPECT_EQ(plain.htmlReport, std::nullopt);
    EXPECT_EQ(plain.body, u"<p>shown in the app</p>"_s);
}

} // namespace
