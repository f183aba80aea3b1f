#pragma once

#include "models/timestamp.h"
#include "models/usage_event.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

// Reads usage logs quickly (with simdjson), giving for each line exactly the event that
// UsageEvent::fromJson gives for its JSON: the same counts, the same refusals, the same skipped
// lines. A line that the fast parser refuses is read again the ordinary way, so lines that only
// one parser would accept cannot change the outcome. One reader serves one thread at a time.
class UsageLogReader final
{
public:
    UsageLogReader();
    ~UsageLogReader();
    Q_DISABLE_COPY_MOVE(UsageLogReader)

    // The event of one log line, none when the line is blank, not JSON, not an object or not a
    // valid event.
    std::optional<UsageEvent> readLine(QByteArrayView line);

    // The events of a whole log in file order, keeping those created at or after since. Lines
    // end at "\n", "\r\n" or "\r" and are trimmed. Throws FormatException naming path when the
    // bytes are not UTF-8.
    QList<UsageEvent> readLog(QByteArray bytes, const QString &path,
                              const std::optional<Timestamp> &since = std::nullopt);

    // readLog of the file at path, read in blocks rather than whole. Throws FileSystemException
    // when the file cannot be opened or read.
    QList<UsageEvent> readLogFile(const QString &path,
                                  const std::optional<Timestamp> &since = std::nullopt);

    // The parser and the texts it last read (internal).
    struct Parser;

private:
    // line must stay readable for the fast parser's padding beyond its end. onRefused, when
    // given, sees each line the fast parser refuses before the ordinary parser reads it.
    std::optional<UsageEvent> readPadded(QByteArrayView line,
                                         const std::function<void(QByteArrayView)> &onRefused = {});

    std::unique_ptr<Parser> m_parser;
};

} // namespace tovrin
