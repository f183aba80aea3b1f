#pragma once

#include "models/message.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <memory>
#include <optional>

namespace tovrin {

// Reads chat histories ("output.jsonl") quickly (with simdjson), giving for each line exactly
// the message that Message::fromJson gives for its JSON, and skipping exactly the lines that
// reading every line with the ordinary parser skips: blank lines, lines that are not a JSON
// object and records the message reader refuses. A line the fast parser refuses or might read
// differently (escaped code points, raw control characters, -0) is read the ordinary way. One
// reader serves one thread at a time.
class MessageHistoryReader final
{
public:
    MessageHistoryReader();
    ~MessageHistoryReader();
    Q_DISABLE_COPY_MOVE(MessageHistoryReader)

    // The message of one line; none for a line that is skipped.
    std::optional<Message> readLine(QByteArrayView line);
    // The messages of a whole history in file order. Lines end at "\n" and are trimmed.
    QList<Message> readHistory(const QByteArray &bytes);

    // The parser (internal).
    struct Parser;

private:
    // line must stay readable for the fast parser's padding beyond its end.
    std::optional<Message> readPadded(QByteArrayView line);

    std::unique_ptr<Parser> m_parser;
};

} // namespace tovrin
