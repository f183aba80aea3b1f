/*
 * Turns a hand-over into one line of JSON and back. encode() adds the closing newline and enforces
 * the size limit, while parse() checks the shape step by step and leaves through refuse() at the
 * first mismatch, so a caller gets either a complete message or none.
 */
#include "runner/hand_over_message.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

std::optional<HandOverMessage> refuse(QString *why, const QString &reason)
{
    // Callers that do not need the reason may pass null.
    if (why) {
        *why = reason;
    }
    return std::nullopt;
}

} // namespace

QByteArray HandOverMessage::encode() const
{
    nlohmann::ordered_json message;
    message["arguments"] = arguments;
    message["activationToken"] = activationToken;
    // Bytes that are not UTF-8 cannot travel in JSON; the arguments never hold any, a token from
    // the environment might.
    QByteArray line = QByteArray::fromStdString(
        message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    // Line breaks inside the texts are escaped by dump(), so this is the only raw newline and the
    // reader can use it as the end mark.
    line.append('\n');
    // Measured after encoding, since escapes and replacement characters can lengthen the texts;
    // exactly 65536 bytes still pass.
    return line.size() > kMaxBytes ? QByteArray() : line;
}

std::optional<HandOverMessage> HandOverMessage::parse(const QByteArray &line, QString *why)
{
    // The parser also refuses strings that are not valid UTF-8.
    const nlohmann::json value = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
    // With exceptions turned off, a syntax error shows up only as a discarded value.
    if (value.is_discarded()) {
        return refuse(why, u"not valid JSON"_s);
    }
    if (!value.is_object()) {
        return refuse(why, u"not a JSON object"_s);
    }
    const auto arguments = value.find("arguments");
    const auto token = value.find("activationToken");
    if (arguments == value.end() || !arguments->is_array()) {
        return refuse(why, u"\"arguments\" is not a list"_s);
    }
    if (token == value.end() || !token->is_string()) {
        return refuse(why, u"\"activationToken\" is not a text"_s);
    }
    HandOverMessage message;
    for (const nlohmann::json &argument : *arguments) {
        if (!argument.is_string()) {
            return refuse(why, u"an argument is not a text"_s);
        }
        message.arguments.push_back(argument.get<std::string>());
    }
    message.activationToken = token->get<std::string>();
    return message;
}

} // namespace tovrin
