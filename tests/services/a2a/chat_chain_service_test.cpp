/*
 * Checks that a chat chain is kept as a JSON array in one file per agent and chain id, and that
 * the service rereads it faithfully. The first test goes from an absent file through two appends
 * to the returned list, the reread list, the exact file text and the rendered transcript. The
 * second plants files by hand and sorts odd content into what is tolerated, what is replaced and
 * what fails.
 */
#include "services/a2a/chat_chain_service.h"

#include "coro_test.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "service_test.h"

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

using ChatChainServiceTest = test::ServiceTest<ChatChainService>;

// Path below the agents folder: the agent id gives the top folder and the chain id the file name,
// so the ids passed in the tests must stay in step with it.
const QString kChainFile = u"a1/tovrinai/chat-chains/chain_exec_1.json"_s;

CORO_TEST_F(ChatChainServiceTest, AppendsEntriesInOrderAndRendersThem)
{
    // Nothing has been written yet, so this pins that an absent file reads as an empty transcript,
    // not as an error.
    const std::vector<ChatChainEntry> empty =
        co_await service().getTranscript(u"chain_exec_1"_s, u"a1"_s);
    EXPECT_TRUE(empty.empty());

    co_await service().appendEntry(u"chain_exec_1"_s, u"Draft the plan"_s, u"@boss"_s, u"a1"_s);
    const std::vector<ChatChainEntry> entries = co_await service().appendEntry(
        u"chain_exec_1"_s, u"Here is the plan ✓"_s, u"@writer"_s, u"a1"_s);
    // The field order differs from the call: appendEntry takes the message before the sender,
    // while an entry lists the sender first.
    const std::vector<ChatChainEntry> expected = {{u"@boss"_s, u"Draft the plan"_s},
                                                  {u"@writer"_s, u"Here is the plan ✓"_s}};
    EXPECT_EQ(entries, expected);
    const std::vector<ChatChainEntry> read =
        co_await service().getTranscript(u"chain_exec_1"_s, u"a1"_s);
    EXPECT_EQ(read, expected);
    EXPECT_EQ(readUnderAgents(kChainFile), QString::fromUtf8(R"([
  {
    "senderAlias": "@boss",
    "message": "Draft the plan"
  },
  {
    "senderAlias": "@writer",
    "message": "Here is the plan ✓"
  }
])"));
    // Entries are separated by one blank line, with none after the last.
    EXPECT_EQ(ChatChainService::renderTranscriptText(read),
              u"@boss: Draft the plan\n\n@writer: Here is the plan ✓"_s);
    EXPECT_EQ(ChatChainService::renderTranscriptText({}), u""_s);
}

CORO_TEST_F(ChatChainServiceTest, OddFilesReadAsTheFormatSays)
{
    // Elements that are not objects are skipped.
    putUnderAgents(kChainFile, uR"([{"senderAlias": "@a", "message": "one"}, "loose", 3,
                                    {"message": "two"}])"_s);
    const std::vector<ChatChainEntry> mixed =
        co_await service().getTranscript(u"chain_exec_1"_s, u"a1"_s);
    // The inner parentheses keep the commas of the braced list from splitting the macro's
    // arguments. An object without senderAlias is kept with an empty alias, while the string and
    // the number are dropped.
    EXPECT_EQ(mixed, (std::vector<ChatChainEntry>{{u"@a"_s, u"one"_s}, {u""_s, u"two"_s}}));

    // An object instead of an array reads as empty; the next append replaces it.
    putUnderAgents(kChainFile, uR"({"senderAlias": "@a", "message": "one"})"_s);
    const std::vector<ChatChainEntry> object =
        co_await service().getTranscript(u"chain_exec_1"_s, u"a1"_s);
    EXPECT_TRUE(object.empty());
    const std::vector<ChatChainEntry> replaced =
        co_await service().appendEntry(u"chain_exec_1"_s, u"hi"_s, u"@b"_s, u"a1"_s);
    EXPECT_EQ(replaced, (std::vector<ChatChainEntry>{{u"@b"_s, u"hi"_s}}));
    EXPECT_TRUE(parseJson(readUnderAgents(kChainFile)).is_array());

    // Malformed JSON fails reading and appending, and the file stays as it was.
    putUnderAgents(kChainFile, u"[{\"senderAlias\": "_s);
    const auto readError = co_await test::throwsA<FormatException>(
        service().getTranscript(u"chain_exec_1"_s, u"a1"_s));
    EXPECT_TRUE(readError);
    const auto appendError = co_await test::throwsA<FormatException>(
        service().appendEntry(u"chain_exec_1"_s, u"hi"_s, u"@b"_s, u"a1"_s));
    EXPECT_TRUE(appendError);
    // An append that started from an empty list, as it does for the object above, would have
    // overwritten this text.
    EXPECT_EQ(readUnderAgents(kChainFile), u"[{\"senderAlias\": "_s);

    // A chain id that is no plain file name never becomes a path.
    const auto pathError = co_await test::throwsA<ArgumentError>(
        service().appendEntry(u"../../x"_s, u"hi"_s, u"@b"_s, u"a1"_s));
    EXPECT_TRUE(pathError);
}

} // namespace
