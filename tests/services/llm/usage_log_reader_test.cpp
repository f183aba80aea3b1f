#include "services/llm/usage_log_reader.h"

#include "models/exceptions.h"
#include "models/file_io.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>

using namespace tovrin;

namespace {

// The ordinary reading of a log line, which the fast reader must match.
std::optional<UsageEvent> referenceEventOf(const QByteArray &line)
{
    const std::optional<Json> json = tryParseJson(line.trimmed());
    if (!json || !json->is_object()) {
        return std::nullopt;
    }
    try {
        return UsageEvent::fromJson(*json);
    } catch (const FormatException &) {
        return std::nullopt;
    }
}

QByteArray withField(const char *field)
{
    return QByteArray(R"({"id":"usage_1","agentId":"a1","createdAt":"2026-03-05T14:07:09.123456",)")
           + field + "}";
}

const QByteArray kLines[] = {
    // Whole events and the count rule.
    R"({"id":"usage_1","agentId":"a1","executionId":"exec_1","createdAt":"2026-03-05T14:07:09.123456","provider":"openai","model":"gpt-5.5","inputTokens":12000,"outputTokens":700,"cacheCreationInputTokens":0,"cacheReadInputTokens":8000,"estimatedCostUsd":0.045,"estimatedInstructionsTokens":5,"estimatedToolsTokens":6,"estimatedConversationTokens":7})",
    R"({"createdAt":"2026-03-05T14:07:09"})",
    withField(R"("inputTokens":"12")"),
    withField(R"("inputTokens":" 12 ")"),
    withField(R"("inputTokens":"4.2")"),
    withField(R"("inputTokens":"abc")"),
    withField(R"("outputTokens":7.9)"),
    withField(R"("outputTokens":-7.9)"),
    withField(R"("outputTokens":true)"),
    withField(R"("outputTokens":null)"),
    withField(R"("outputTokens":[1])"),
    withField(R"("outputTokens":{"n":1})"),
    withField(R"("outputTokens":-0)"),
    withField(R"("outputTokens":1e2)"),
    withField(R"("outputTokens":1e30)"),
    withField(R"("outputTokens":-1e30)"),
    withField(R"("outputTokens":9223372036854775807)"),
    withField(R"("outputTokens":9223372036854775808)"),
    withField(R"("outputTokens":18446744073709551615)"),
    withField(R"("outputTokens":123456789012345678901234567890)"),
    withField(R"("outputTokens":-9223372036854775809)"),
    withField(R"("outputTokens":"-9223372036854775808")"),
    // Costs: numbers or null only.
    withField(R"("estimatedCostUsd":2)"),
    withField(R"("estimatedCostUsd":18446744073709551615)"),
    withField(R"("estimatedCostUsd":null)"),
    withField(R"("estimatedCostUsd":1e400)"),
    withField(R"("estimatedCostUsd":"0.5")"),
    withField(R"("estimatedCostUsd":false)"),
    // Text fields: text or null only.
    withField(R"("model":null)"),
    withField(R"("model":5)"),
    withField(R"("provider":["openai"])"),
    withField(R"("executionId":7)"),
    withField(R"("executionId":null)"),
    withField(R"("model":"\u6a21\u578b \"q\" \\ \u0000 😀")"),
    withField(R"("model":"\ud800")"),
    withField(R"("model":"\ud83d\ude00")"),
    // The last of repeated keys counts; escaped keys are their text.
    withField(R"("model":5,"model":"x")"),
    withField(R"("model":"x","model":5)"),
    withField(R"("\u006dodel":"escaped")"),
    withField(R"("extra":{"nested":[1,2,{"deep":true}]})"),
    // Creation times.
    R"({"id":"usage_1"})",
    R"({"createdAt":null})",
    R"({"createdAt":1772716029})",
    R"({"createdAt":"yesterday"})",
    R"({"createdAt":"2026-02-30T10:00:00"})",
    R"({"createdAt":"2026-03-05T13:07:09Z"})",
    R"({"createdAt":"2026-03-05T15:07:09+02:00"})",
    R"({"createdAt":"2026-03-05"})",
    R"({"createdAt":"2026-03-05T14:07:09.123","createdAt":"bad"})",
    // Lines that are not one JSON object.
    "",
    "   \t ",
    "not json",
    "[1,2]",
    "\"text\"",
    "42",
    "null",
    R"({"createdAt":"2026-03-05T14:07:09"} x)",
    R"({"createdAt":"2026-03-05T14:07:09"}{"createdAt":"2026-03-05T14:07:09"})",
    R"({"createdAt":"2026-03-05T14:07:09")",
    "\xEF\xBB\xBF{\"createdAt\":\"2026-03-05T14:07:09\"}",
    "  {\"createdAt\":\"2026-03-05T14:07:09\"}\t",
    QByteArray(3000, '[') + QByteArray(3000, ']'),
    R"({"createdAt":"2026-03-05T14:07:09","a":)" + QByteArray(3000, '[') + QByteArray(3000, ']')
        + "}",
};

TEST(UsageLogReaderTest, EachLineGivesWhatTheOrdinaryReaderGives)
{
    UsageLogReader reader;
    int events = 0;
    for (const QByteArray &line : kLines) {
        SCOPED_TRACE(line.left(120).toStdString());
        const std::optional<UsageEvent> expected = referenceEventOf(line);
        EXPECT_EQ(reader.readLine(line), expected);
        events += expected ? 1 : 0;
    }
    // The table holds both kinds of line.
    EXPECT_GT(events, 30);
    EXPECT_GT(int(std::size(kLines)) - events, 20);
}

TEST(UsageLogReaderTest, ALogGivesItsLinesInOrderWhateverTheLineEnds)
{
    QByteArray log;
    QList<UsageEvent> expected;
    const char *ends[] = {"\n", "\r\n", "\r"};
    int i = 0;
    for (const QByteArray &line : kLines) {
        log += line + ends[i++ % 3];
        if (const std::optional<UsageEvent> event = referenceEventOf(line)) {
            expected.append(*event);
        }
    }
    UsageLogReader reader;
    EXPECT_EQ(reader.readLog(log, QStringLiteral("usage.jsonl")), expected);
    // The last line may lack its line feed.
    log.chop(1);
    EXPECT_EQ(reader.readLog(log, QStringLiteral("usage.jsonl")), expected);
}

TEST(UsageLogReaderTest, BytesThatAreNotUtf8FailTheWholeLog)
{
    const QByteArray good = R"({"createdAt":"2026-03-05T14:07:09"})";
    const QByteArray bad = QByteArray("\xE9");
    // The bad byte in a valid record, in a line that is not JSON, in a line that is too deep
    // for the fast parser, after a blank line, and in the last line without its line feed (read
    // from a copy rather than in place).
    const QByteArray logs[] = {
        R"({"createdAt":"2026-03-05T14:07:09","model":"caf)" + bad + "\"}\n" + good + "\n",
        good + "\nnot json " + bad + "\n" + good + "\n",
        good + "\n" + QByteArray(3000, '[') + "\"" + bad + "\"" + QByteArray(3000, ']') + "\n",
        good + "\n\n  \r\n" + good + bad + "\n",
        good + "\n" + R"({"createdAt":"2026-03-05T14:07:09","id":")" + bad + "\"}",
    };
    UsageLogReader reader;
    for (const QByteArray &log : logs) {
        SCOPED_TRACE(log.left(80).toStdString());
        try {
            reader.readLog(log, QStringLiteral("/x/usage.jsonl"));
            ADD_FAILURE() << "no error";
        } catch (const FormatException &error) {
            EXPECT_EQ(error.toText(),
                      QStringLiteral("FormatException: Invalid UTF-8 data in /x/usage.jsonl"));
        }
    }
}

// A file is read in blocks: lines cut by a block's end, a "\r\n" split between two blocks and a
// line longer than a block give what the same bytes give read whole.
TEST(UsageLogReaderTest, AFileReadInBlocksGivesWhatItsBytesGive)
{
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("usage.jsonl"));
    UsageLogReader reader;
    QByteArray log;
    const char *ends[] = {"\n", "\r\n", "\r", "\n\n"};
    for (int i = 0; log.size() < 700 * 1024; ++i) {
        const QByteArray &line = kLines[std::size_t(i) % std::size(kLines)];
        log += line + ends[(i / 7) % 4];
        if (i % 2000 == 0) {
            // Several blocks long, the longest kept value.
            log += R"({"createdAt":"2026-03-05T14:07:09","model":")" + QByteArray(300 * 1024, 'm')
                   + "\"}\r\n";
        }
    }
    for (qsizetype shift = 0; shift < 2; ++shift) {
        const QByteArray bytes = QByteArray(shift, ' ') + log;
        FileIo::writeBytesAtomic(path, bytes);
        const QList<UsageEvent> whole = reader.readLog(bytes, path);
        EXPECT_GT(whole.size(), 500);
        EXPECT_EQ(reader.readLogFile(path), whole);
        const Timestamp since = Timestamp::fromLocal(2026, 3, 5, 14, 7, 9);
        EXPECT_EQ(reader.readLogFile(path, since), reader.readLog(bytes, path, since));
    }
    // Without a final line end.
    FileIo::writeBytesAtomic(path, kLines[0]);
    EXPECT_EQ(reader.readLogFile(path), reader.readLog(kLines[0], path));

    FileIo::writeBytesAtomic(path,
                             log + "{\"createdAt\":\"2026-03-05T14:07:09\",\"id\":\"\xE9\"}\n");
    EXPECT_THROW(reader.readLogFile(path), FormatException);
    EXPECT_THROW(reader.readLogFile(dir.filePath(QStringLiteral("missing.jsonl"))),
                 FileSystemException);
    EXPECT_THROW(reader.readLogFile(dir.path()), FileSystemException);
}

} // namespace
