#include "services/agents/message_history_reader.h"

#include "models/exceptions.h"
#include "models/file_io.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>

using namespace tovrin;

namespace {

// The ordinary reading of a history: the JSON objects of the file's lines, each read by the
// message record itself, refused ones passed over.
QList<Message> referenceMessagesOf(const QByteArray &history)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("output.jsonl"));
    FileIo::writeBytesAtomic(path, history);
    QList<Message> messages;
    for (const Json &record : FileIo::readJsonLines(path)) {
        try {
            messages.append(Message::fromJson(record));
        } catch (const FormatException &) {
            // Passed over.
        }
    }
    return messages;
}

QByteArray withFields(const char *fields)
{
    return QByteArray(R"({"text":"hello","isUser":true,"timestamp":"2026-03-05T14:07:09.123",)")
           + fields + "}";
}

const QByteArray kLines[] = {
    // Whole messages as the store writes them.
    R"({"text":"Please look into it.","isUser":true,"isToolEvent":false,"kind":"text","payload":null,"timestamp":"2026-03-05T14:07:09.123","usage":null})",
    R"({"text":"Here.","isUser":false,"isToolEvent":false,"kind":"html","payload":{"html":"<p>x</p>","title":"T"},"timestamp":"2026-03-05T14:07:09.123456","usage":{"inputTokens":12,"outputTokens":7,"cost":0.25}})",
    R"({"text":"t","isUser":false,"timestamp":"2026-03-05T13:07:09Z"})",
    R"({"text":"t","isUser":false,"timestamp":"2026-03-05T15:07:09+02:00"})",
    withFields(R"("isToolEvent":true,"kind":"compiled_run")"),
    withFields(R"("isToolEvent":null,"kind":null,"payload":null,"usage":null)"),
    // Mistyped or missing fields refuse the record; a payload or usage that is no object is none.
    R"({"isUser":true,"timestamp":"2026-03-05T14:07:09"})",
    R"({"text":null,"isUser":true,"timestamp":"2026-03-05T14:07:09"})",
    R"({"text":5,"isUser":true,"timestamp":"2026-03-05T14:07:09"})",
    R"({"text":"t","timestamp":"2026-03-05T14:07:09"})",
    R"({"text":"t","isUser":"true","timestamp":"2026-03-05T14:07:09"})",
    R"({"text":"t","isUser":true})",
    R"({"text":"t","isUser":true,"timestamp":1772716029})",
    R"({"text":"t","isUser":true,"timestamp":"yesterday"})",
    R"({"text":"t","isUser":true,"timestamp":"2026-02-30T10:00:00"})",
    withFields(R"("isToolEvent":1)"),
    withFields(R"("kind":["text"])"),
    withFields(R"("payload":[1,2],"usage":"many")"),
    withFields(R"("payload":{"a":{"b":[1,-2,3.5,1e2,true,null,"x",{}]},"c":[]})"),
    // Numbers at the edges of the two parsers.
    withFields(R"("usage":{"n":-0,"m":-0.0,"k":0})"),
    withFields(R"("usage":{"n":9223372036854775807,"m":9223372036854775808})"),
    withFields(R"("usage":{"n":18446744073709551615,"m":-9223372036854775808})"),
    withFields(R"("usage":{"n":123456789012345678901234567890})"),
    withFields(R"("usage":{"n":1e400})"),
    withFields(R"("usage":{"n":0.1,"m":2.5e-308,"k":1.7976931348623157e308})"),
    // Repeated keys: the last value counts, in the first place.
    withFields(R"("text":"second")"),
    withFields(R"("text":5)"),
    withFields(R"("payload":{"a":1,"b":2,"a":3})"),
    // Escapes and text beyond ASCII.
    R"({"text":"\u6a21\u578b \"q\" \\ \u0000 😀 Grüße","isUser":true,"timestamp":"2026-03-05T14:07:09"})",
    R"({"text":"\ud800","isUser":true,"timestamp":"2026-03-05T14:07:09"})",
    R"({"text":"\udc00","isUser":true,"timestamp":"2026-03-05T14:07:09"})",
    R"({"text":"\ud83d\ude00","isUser":true,"timestamp":"2026-03-05T14:07:09"})",
    R"({"\u0074ext":"escaped key","isUser":true,"timestamp":"2026-03-05T14:07:09"})",
    "{\"text\":\"raw\ttab\",\"isUser\":true,\"timestamp\":\"2026-03-05T14:07:09\"}",
    "{\"text\":\"raw\x01control\",\"isUser\":true,\"timestamp\":\"2026-03-05T14:07:09\"}",
    // Bytes that are not UTF-8, inside and outside strings.
    "{\"text\":\"caf\xE9\",\"isUser\":true,\"timestamp\":\"2026-03-05T14:07:09\"}",
    "{\"text\":\"t\",\"isUser\":true,\"timestamp\":\"2026-03-05T14:07:09\"}\xFF",
    "\xC3\x28",
    // Lines that are not one JSON object.
    "",
    "   \t ",
    "not json",
    "[1,2]",
    "\"text\"",
    "null",
    R"({"text":"t","isUser":true,"timestamp":"2026-03-05T14:07:09"} x)",
    R"({"text":"t","isUser":true,"timestamp":"2026-03-05T14:07:09")",
    R"({"text":"t","isUser":true,"timestamp":"2026-03-05T14:07:09",})",
    "\xEF\xBB\xBF{\"text\":\"t\",\"isUser\":true,\"timestamp\":\"2026-03-05T14:07:09\"}",
    "  {\"text\":\"t\",\"isUser\":true,\"timestamp\":\"2026-03-05T14:07:09\"}\t\r",
    withFields(R"("payload":)" + QByteArray(3000, '[') + QByteArray(3000, ']')),
};

TEST(MessageHistoryReaderTest, EachLineGivesWhatTheRecordsOwnReaderGives)
{
    MessageHistoryReader reader;
    int messages = 0;
    for (const QByteArray &line : kLines) {
        SCOPED_TRACE(line.left(120).toStdString());
        const QList<Message> expected = referenceMessagesOf(line);
        ASSERT_LE(expected.size(), 1);
        const std::optional<Message> message = reader.readLine(line);
        EXPECT_EQ(message ? QList<Message>{*message} : QList<Message>(), expected);
        messages += int(expected.size());
    }
    // The table holds both kinds of line.
    EXPECT_GT(messages, 20);
    EXPECT_GT(int(std::size(kLines)) - messages, 20);
}

TEST(MessageHistoryReaderTest, AWholeHistoryGivesTheSameMessagesInOrder)
{
    QByteArray history;
    for (const QByteArray &line : kLines) {
        history += line + '\n';
    }
    MessageHistoryReader reader;
    const QList<Message> expected = referenceMessagesOf(history);
    EXPECT_EQ(reader.readHistory(history), expected);
    // The last line may lack its line feed; no lines at all give no messages.
    history.chop(1);
    EXPECT_EQ(reader.readHistory(history), expected);
    EXPECT_TRUE(reader.readHistory(QByteArray()).isEmpty());
}

} // namespace
