#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace tovrin {

// What a later start of the program hands to the running one: its arguments and the token with
// which the desktop lets the running window take the focus. One line of UTF-8 JSON,
// {"arguments": [...], "activationToken": "..."}, ended by a newline.
struct HandOverMessage
{
    // The longest message taken, its newline included.
    static constexpr qsizetype kMaxBytes = 64 * 1024;

    std::vector<std::string> arguments;
    std::string activationToken;

    // The line to send; empty when it would be longer than kMaxBytes.
    QByteArray encode() const;

    // A message from one line without its newline; none when it is not JSON of that shape, with
    // the reason in why.
    static std::optional<HandOverMessage> parse(const QByteArray &line, QString *why = nullptr);
};

} // namespace tovrin
