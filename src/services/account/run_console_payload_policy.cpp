/*
 * Turns a run message into the record sent to the companion. buildMessage picks the body text from
 * the HTML report, the artifact placeholder or the message itself, then truncate limits it to
 * kMaxBodyBytes whichever source it came from. The type is worked out separately from the message
 * and the run status, so it does not depend on the chosen body.
 */
#include "services/account/run_console_payload_policy.h"

#include "models/agent.h"
#include "models/message.h"

#include <QStringView>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// Counts a payload whose "artifact" is the boolean true or whose "artifactPath" is present and not
// null. {"artifact": "true"} does not count, while {"artifactPath": ""} does.
bool isArtifact(const Message &message)
{
    if (!message.payload || !message.payload->is_object()) {
        return false;
    }
    const Json &payload = *message.payload;
    const auto artifact = payload.find("artifact");
    if (artifact != payload.end() && artifact->is_boolean() && artifact->get<bool>()) {
        return true;
    }
    const auto path = payload.find("artifactPath");
    return path != payload.end() && !path->is_null();
}

// Gives 2 for a complete surrogate pair and 1 otherwise, so a lone surrogate still moves the loop
// in truncate forward.
qsizetype characterUnitsAt(const QString &text, qsizetype index)
{
    return index + 1 < text.size() && text.at(index).isHighSurrogate()
                   && text.at(index + 1).isLowSurrogate()
               ? 2
               : 1;
}

} // namespace

const QString RunConsolePayloadPolicy::kSourceRuntimeHostId = u"quennel-desktop"_s;
const QString RunConsolePayloadPolicy::kArtifactBody =
    u"Artifact produced. Open Quennel for artifact details."_s;

RemoteRunConsoleMessage RunConsolePayloadPolicy::buildMessage(
    const Agent &agent, const std::optional<QString> &attentionReason, const Message &message,
    const QString &runId, qint64 sequence, const QString &status) const
{
    const std::optional<HtmlReportMessage> report = message.htmlReport();
    const bool artifact = isArtifact(message);
    QString source;
    // A report wins over the placeholder for the body, but the artifact flags below are still set
    // when the message is both.
    if (report) {
        source = report->fallbackText;
    } else if (artifact) {
        source = kArtifactBody;
    } else {
        source = allowedBodyFor(message.text);
    }
    Body body = truncate(source);

    RemoteRunConsoleMessage mirrored;
    mirrored.agentId = agent.id;
    mirrored.runId = runId;
    mirrored.sequence = sequence;
    mirrored.createdAt = message.timestamp;
    mirrored.messageType = messageTypeFor(message, status);
    mirrored.status = status;
    mirrored.body = std::move(body.text);
    mirrored.isTruncated = body.truncated;
    mirrored.originalSizeBytes = body.originalSizeBytes;
    if (body.truncated) {
        mirrored.truncationReason = u"max_body_bytes"_s;
    }
    mirrored.moreDetailAvailableInQuennel = body.truncated || artifact;
    mirrored.artifactPlaceholder = artifact;
    mirrored.htmlReport = report;
    mirrored.attentionReason = attentionReason;
    mirrored.sourceRuntimeHostId = kSourceRuntimeHostId;
    return mirrored;
}

// The first match wins, so the order sets the priority: approval outranks everything, and a failed
// run's tool event stays "tool". "error" is left for failed messages that are neither tool, user
// nor system ones.
QString RunConsolePayloadPolicy::messageTypeFor(const Message &message, const QString &status)
{
    if (status == u"approval_required"_s) {
        return u"approval"_s;
    }
    if (message.isToolEvent) {
        return u"tool"_s;
    }
    if (message.isUser) {
        return u"user"_s;
    }
    if (message.text.startsWith(u"[Execution "_s) || message.text.startsWith(u"[Trigger:"_s)) {
        return u"system"_s;
    }
    if (status == u"failed"_s) {
        return u"error"_s;
    }
    return u"assistant"_s;
}

QString RunConsolePayloadPolicy::allowedBodyFor(const QString &text)
{
    QString body = text;
    body.replace(u"\r\n"_s, u"\n"_s);
    // Trimming serves only the blank test; a body with text keeps its leading and trailing white
    // space.
    return body.trimmed().isEmpty() ? QString() : body;
}

RunConsolePayloadPolicy::Body RunConsolePayloadPolicy::truncate(const QString &text)
{
    // The limit counts UTF-8 bytes, not QString units: "é" is one unit but two bytes.
    const qsizetype size = text.toUtf8().size();
    if (size <= kMaxBodyBytes) {
        return {text, false, std::nullopt};
    }
    // Whole characters only: a cut never ends in half a character, a replacement character or
    // half a surrogate pair.
    qsizetype bytes = 0;
    qsizetype units = 0;
    while (units < text.size()) {
        const qsizetype step = characterUnitsAt(text, units);
        const qsizetype characterBytes = QStringView(text).mid(units, step).toUtf8().size();
        // With 16383 bytes taken, a two-byte character would make 16385, so the body ends at 16383
        // and later, shorter characters are not tried.
        if (bytes + characterBytes > kMaxBodyBytes) {
            break;
        }
        bytes += characterBytes;
        units += step;
    }
    // Reports the full size before the cut, not the size of the kept prefix.
    return {text.left(units), true, size};
}

} // namespace tovrin
