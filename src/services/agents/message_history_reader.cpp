/*
 * Turns chat history lines into messages along two routes that must agree. A line is parsed by
 * simdjson and its fields are type-checked by hand, which ends in a message, a skip or no
 * decision. Undecided lines, and those unsuited to or refused by simdjson, go to
 * JsonLineScan::recordOfJsonText instead. One simdjson parser is reused for all lines, so a line's
 * elements are valid only until the next parse, and whatever a message keeps is copied out of them
 * first.
 */
#include "services/agents/message_history_reader.h"

#include "models/exceptions.h"
#include "services/fast_json_parser.h"
#include "services/json_line_scan.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <simdjson.h>
#include <string_view>

using namespace Qt::StringLiterals;

namespace tovrin {

// Defined here and only declared in the header, so users of the header do not need simdjson.
struct MessageHistoryReader::Parser
{
    simdjson::dom::parser dom;
    // The usual kind, shared by every message that names it.
    QString textKind = MessageKind::text.toString();
};

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// The keys of a message; a record's last value of each key counts, as with nlohmann.
enum Field { kText, kIsUser, kIsToolEvent, kKind, kPayload, kTimestamp, kUsage, kFieldCount };

// Indexed by Field, so both must keep the same order. A Field added without its key here still
// compiles, but leaves an empty string that matches a key "".
constexpr std::array<std::string_view, kFieldCount> kKeys = {
    "text", "isUser", "isToolEvent", "kind", "payload", "timestamp", "usage",
};

// The outcome of reading a line the fast way.
enum class Outcome {
    message,
    skipped,
    // The ordinary parser decides.
    undecided,
};

QString textOf(std::string_view value)
{
    return QString::fromUtf8(value.data(), qsizetype(value.size()));
}

// A "payload" or "usage" field: an object as it is, anything else as absent.
Outcome readObject(const std::optional<element> &value, std::optional<Json> &out)
{
    if (!value || !value->is_object()) {
        out.reset();
        return Outcome::message;
    }
    Json json;
    // A value that cannot be converted sends the whole line to the ordinary parser rather than
    // dropping the field.
    if (!FastJsonParser::toJson(*value, json)) {
        return Outcome::undecided;
    }
    out = std::move(json);
    return Outcome::message;
}

// Message::fromJson over a parsed object. A null value counts as absent, as there.
Outcome readMessage(const simdjson::dom::object &object, MessageHistoryReader::Parser &parser,
                    Message &message)
{
    std::array<std::optional<element>, kFieldCount> fields;
    for (const simdjson::dom::key_value_pair field : object) {
        for (int i = 0; i < kFieldCount; ++i) {
            if (field.key == kKeys[std::size_t(i)]) {
                fields[std::size_t(i)] = field.value;
                break;
            }
        }
    }
    // Nulls are cleared only after the loop, because the last duplicate must win first:
    // {"text":"a","text":null} ends with no text and is skipped, not read as "a".
    for (std::optional<element> &field : fields) {
        if (field && field->is_null()) {
            field.reset();
        }
    }

    const std::optional<element> &text = fields[kText];
    const std::optional<element> &isUser = fields[kIsUser];
    const std::optional<element> &isToolEvent = fields[kIsToolEvent];
    const std::optional<element> &kind = fields[kKind];
    const std::optional<element> &timestamp = fields[kTimestamp];
    // text, isUser and timestamp are required; isToolEvent and kind may be absent but not of
    // another type. The value_unsafe() calls below do no checking of their own and rely on this
    // test.
    if (!text || !text->is_string() || !isUser || !isUser->is_bool()
        || (isToolEvent && !isToolEvent->is_bool()) || (kind && !kind->is_string()) || !timestamp
        || !timestamp->is_string()) {
        return Outcome::skipped;
    }
    message.text = textOf(text->get_string().value_unsafe());
    message.isUser = isUser->get_bool().value_unsafe();
    message.isToolEvent = isToolEvent && isToolEvent->get_bool().value_unsafe();
    if (kind) {
        const std::string_view value = kind->get_string().value_unsafe();
        message.kind = value == "text" ? parser.textKind : textOf(value);
    } else {
        message.kind = parser.textKind;
    }
    // Parsed before payload and usage, so a record with a bad timestamp is skipped without
    // converting them.
    const std::optional<Timestamp> time =
        Timestamp::tryParse(textOf(timestamp->get_string().value_unsafe()));
    if (!time) {
        return Outcome::skipped;
    }
    message.timestamp = *time;
    if (readObject(fields[kPayload], message.payload) == Outcome::undecided
        || readObject(fields[kUsage], message.usage) == Outcome::undecided) {
        return Outcome::undecided;
    }
    return Outcome::message;
}

} // namespace

MessageHistoryReader::MessageHistoryReader()
    : m_parser(std::make_unique<Parser>())
{
}

MessageHistoryReader::~MessageHistoryReader() = default;

std::optional<Message> MessageHistoryReader::readLine(QByteArrayView line)
{
    const QByteArrayView trimmed = line.trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    // The copy adds the spare bytes simdjson may read past the end. The length passed on is still
    // the trimmed one, so the padding is not taken for JSON.
    const simdjson::padded_string padded(trimmed.data(), std::size_t(trimmed.size()));
    return readPadded(QByteArrayView(padded.data(), trimmed.size()));
}

std::optional<Message> MessageHistoryReader::readPadded(QByteArrayView line)
{
    if (FastJsonParser::needsOrdinaryReading(line)) {
        return JsonLineScan::recordOfJsonText<Message>(line);
    }
    element root;
    // The false tells simdjson not to make its own padded copy, which is why the bytes behind the
    // line must already be readable.
    const simdjson::error_code error =
        m_parser->dom.parse(line.data(), std::size_t(line.size()), false).get(root);
    if (error) {
        // Whatever simdjson refuses (numbers beyond 64 bits, a byte-order mark, malformed text,
        // bytes that are not UTF-8) is decided by the ordinary parser, so both readings agree.
        return JsonLineScan::recordOfJsonText<Message>(line);
    }
    if (!root.is_object()) {
        return std::nullopt;
    }
    Message message;
    switch (readMessage(root.get_object().value_unsafe(), *m_parser, message)) {
    case Outcome::message:
        return message;
    case Outcome::skipped:
        return std::nullopt;
    case Outcome::undecided:
        break;
    }
    return JsonLineScan::recordOfJsonText<Message>(line);
}

QList<Message> MessageHistoryReader::readHistory(const QByteArray &bytes)
{
    QList<Message> messages;
    // The extra one is for a last line without "\n": "a\nb" has one newline but two lines. Skipped
    // lines only leave the reservation larger than needed.
    messages.reserve(qsizetype(std::count(bytes.cbegin(), bytes.cend(), '\n')) + 1);
    JsonLineScan::forEachLine(bytes, false, [&](QByteArrayView line, bool paddedBehind) {
        // Only a line without enough readable bytes behind it pays for the copy in readLine.
        std::optional<Message> message = paddedBehind ? readPadded(line) : readLine(line);
        if (message) {
            messages.append(std::move(*message));
        }
    });
    return messages;
}

} // namespace tovrin
