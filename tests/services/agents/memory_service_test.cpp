/*
 * Tests the service that keeps an agent's memory as a JSON object of keys and values and a
 * free-form text, both in the agent's memory folder. The tests plant raw files, wait for the
 * service's coroutines to finish, and compare the answers as well as the files. Getting the two
 * files ready also moves or merges older files from the agent's root folder, so planted files
 * there affect what a later call finds. Text that cannot be used is copied beside its file before
 * a write replaces it, and the fixed clock makes the name of that copy predictable.
 */
#include "services/agents/memory_service.h"

#include "coro_test.h"
#include "log_capture.h"
#include "models/clock.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "service_test.h"
#include "services/config/app_paths.h"

#include <QDir>
#include <QFile>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

// Differs from the empty text, so a file that is gone can be told from one that is there but
// empty.
const QString kMissing = u"<missing>"_s;

using test::errorOf;

class MemoryServiceTest : public test::ServiceTest<MemoryService>
{
protected:
    MemoryService &memory() { return service(); }

    // Takes bytes rather than text, so that invalid UTF-8 can be planted too.
    void put(const QString &relative, const QByteArray &bytes)
    {
        FileIo::writeBytesAtomic(agentPath(relative), bytes);
    }

    // The file's bytes as text, or "<missing>".
    QString text(const QString &relative) const
    {
        QFile file(agentPath(relative));
        // Decoding turns an invalid byte into the replacement character. Tests with such bytes
        // therefore decode the expected value in the same way before comparing.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : kMissing;
    }

    // Compares the beginning alone, as the rest of a message may hold error details that the tests
    // do not fix.
    static bool logged(const test::LogCapture &logs, const QString &prefix)
    {
        for (const QString &message : logs.messages()) {
            if (message.startsWith(prefix)) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(MemoryServiceTest, AnyOperationCreatesBothFilesOfAFreshAgent)
{
    // A mere read is enough to create both files: the map as an empty object with a line break,
    // the text with no bytes at all.
    EXPECT_EQ(QCoro::waitFor(memory().readFreeformMemory(u"a1"_s)), QString());
    EXPECT_EQ(text(u"memory/memory_key_value.json"_s), u"{}\n"_s);
    EXPECT_EQ(text(u"memory/memory_freeform.md"_s), QString());
    EXPECT_EQ(memory().keyValueMemoryPath(u"a1"_s), agentPath(u"memory/memory_key_value.json"_s));
    // The older file sits in the agent's folder itself, not in the memory folder.
    EXPECT_EQ(memory().legacyFreeformMemoryPath(u"a1"_s), agentPath(u"memory.txt"_s));
}

TEST_F(MemoryServiceTest, SetKeepsOrderAndWritesTheIndentedForm)
{
    QCoro::waitFor(memory().setMemoryValue(u"a1"_s, u"city"_s, Json("Lyon")));
    EXPECT_EQ(text(u"memory/memory_key_value.json"_s), u"{\n  \"city\": \"Lyon\"\n}\n"_s);

    QCoro::waitFor(memory().setMemoryValue(u"a1"_s, u"list"_s, Json::array({1, 2.5})));
    // Setting an existing key changes the value in place: city stays before list instead of moving
    // to the end.
    QCoro::waitFor(memory().setMemoryValue(u"a1"_s, u"city"_s, Json("Zürich")));
    EXPECT_EQ(text(u"memory/memory_key_value.json"_s),
              u"{\n  \"city\": \"Zürich\",\n  \"list\": [\n    1,\n    2.5\n  ]\n}\n"_s);

    EXPECT_EQ(QCoro::waitFor(memory().getMemoryValue(u"a1"_s, u"city"_s)), Json("Zürich"));
    // An absent key answers null, which looks the same as a key stored with the value null, as "b"
    // is below.
    EXPECT_TRUE(QCoro::waitFor(memory().getMemoryValue(u"a1"_s, u"absent"_s)).is_null());
    const Json map = QCoro::waitFor(memory().readKeyValueMemory(u"a1"_s));
    EXPECT_EQ(map.dump(), R"({"city":"Zürich","list":[1,2.5]})");

    // Replaces the whole map, so city and list are gone afterwards.
    QCoro::waitFor(memory().writeKeyValueMemory(u"a1"_s, Json::object({{"b", nullptr}})));
    EXPECT_EQ(text(u"memory/memory_key_value.json"_s), u"{\n  \"b\": null\n}\n"_s);
    EXPECT_EQ(errorOf(memory().writeKeyValueMemory(u"a1"_s, Json::array())),
              u"Invalid argument(s): Key-value memory must be a JSON object."_s);
    // The array was refused before anything was written, so the earlier map is still there.
    EXPECT_EQ(text(u"memory/memory_key_value.json"_s), u"{\n  \"b\": null\n}\n"_s);
}

TEST_F(MemoryServiceTest, SearchFindsKeysValuesAndLinesUpToTheLimit)
{
    // The entries let a query match by a key, a plain value, a value inside a nested object, or a
    // number.
    put(u"memory/memory_key_value.json"_s,
        R"({"city": "Lyon", "trip": {"to": "LYON"}, "count": 3, "lyon_notes": true})");
    // The Windows line end, the blank line and the indent check that snippets are single trimmed
    // lines.
    put(u"memory/memory_freeform.md"_s, "Lyon in May\r\n\n  stay in lyon  \nParis\n");
    const auto kv = [](const char *key, Json value) {
        return Json::object({{"source", "key_value"}, {"key", key}, {"value", std::move(value)}});
    };
    const auto line = [](const char *snippet) {
        return Json::object({{"source", "freeform"}, {"snippet", snippet}});
    };
    struct Case
    {
        QString query;
        int limit;
        Json matches;
    };
    // Queries are trimmed and compared without regard to case, against keys, the JSON text of
    // values, and lines. Key-value matches come first, in map order, then lines. A limit of 2
    // stops after city and trip, before lyon_notes; a limit of 0 still gives one match. A blank
    // query finds nothing rather than everything.
    const Case cases[] = {
        {u" Lyon "_s, 10,
         Json::array({kv("city", "Lyon"), kv("trip", {{"to", "LYON"}}), kv("lyon_notes", true),
                      line("Lyon in May"), line("stay in lyon")})},
        {u"city"_s, 10, Json::array({kv("city", "Lyon")})},
        // A text value is compared with its quotes.
        {u"\"lyon\""_s, 10, Json::array({kv("city", "Lyon"), kv("trip", {{"to", "LYON"}})})},
        {u"3"_s, 10, Json::array({kv("count", 3)})},
        {u"lyon"_s, 2, Json::array({kv("city", "Lyon"), kv("trip", {{"to", "LYON"}})})},
        {u"lyon"_s, 0, Json::array({kv("city", "Lyon")})},
        {u"may"_s, 0, Json::array({line("Lyon in May")})},
        {u"   "_s, 10, Json::array()},
        {u"rome"_s, 10, Json::array()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query.toStdString() + " limit " + std::to_string(c.limit));
        const Json result = QCoro::waitFor(memory().searchMemory(u"a1"_s, c.query, c.limit));
        // The answer repeats the query as it was given, so " Lyon " keeps its spaces although the
        // search ignores them.
        EXPECT_EQ(result, Json::object({{"query", c.query}, {"matches", c.matches}}));
    }
}

TEST_F(MemoryServiceTest, AppendAddsTrimmedEntriesAfterABlankLine)
{
    // Spaces around the entry are dropped and one line break is added. As the file was empty, no
    // blank line goes before it.
    QCoro::waitFor(memory().appendFreeformMemory(u"a1"_s, u"  first  "_s));
    EXPECT_EQ(text(u"memory/memory_freeform.md"_s), u"first\n"_s);
    QCoro::waitFor(memory().appendFreeformMemory(u"a1"_s, u"second"_s));
    EXPECT_EQ(text(u"memory/memory_freeform.md"_s), u"first\n\nsecond\n"_s);
    // An entry that is blank after trimming leaves the file as it was, without extra blank lines.
    QCoro::waitFor(memory().appendFreeformMemory(u"a1"_s, u"   "_s));
    EXPECT_EQ(text(u"memory/memory_freeform.md"_s), u"first\n\nsecond\n"_s);

    // A whole write stores the text exactly as given, unlike an append.
    QCoro::waitFor(memory().writeFreeformMemory(u"a1"_s, u"kept as is \n\n\n"_s));
    EXPECT_EQ(text(u"memory/memory_freeform.md"_s), u"kept as is \n\n\n"_s);
    // The end of the existing text is trimmed first, so the space and three line breaks shrink to
    // one blank line before "third".
    QCoro::waitFor(memory().appendFreeformMemory(u"a1"_s, u"third"_s));
    EXPECT_EQ(text(u"memory/memory_freeform.md"_s), u"kept as is\n\nthird\n"_s);

    QCoro::waitFor(memory().setMemoryValue(u"a1"_s, u"k"_s, Json(1)));
    // Clearing puts both files back to their fresh content; it does not delete them.
    QCoro::waitFor(memory().clearMemory(u"a1"_s));
    EXPECT_EQ(text(u"memory/memory_key_value.json"_s), u"{}\n"_s);
    EXPECT_EQ(text(u"memory/memory_freeform.md"_s), QString());
}

TEST_F(MemoryServiceTest, KeyValueFilesThatHoldNoObjectReadAsEmpty)
{
    // Valid JSON of another kind and blank text are treated as empty without a message, while text
    // that cannot be parsed or decoded is logged.
    const struct
    {
        const char *name;
        QByteArray content;
        bool logs;
    } cases[] = {
        {"list", "[1, 2]", false},
        {"number", "42", false},
        {"blank", " \n ", false},
        {"malformed", "{\"a\": ", true},
        {"invalid UTF-8", "{\"a\": \"\xff\"}", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        put(u"memory/memory_key_value.json"_s, c.content);
        // Created anew in each round, so a message from an earlier case cannot satisfy or spoil
        // this one.
        test::LogCapture logs;
        EXPECT_EQ(QCoro::waitFor(memory().readKeyValueMemory(u"a1"_s)), Json::object());
        EXPECT_EQ(logged(logs, u"Error reading key-value memory for agent a1: "_s), c.logs);
        // Reading must not repair the file: the unusable text stays for the user until something
        // is written.
        EXPECT_EQ(text(u"memory/memory_key_value.json"_s).toUtf8(),
                  QString::fromUtf8(c.content).toUtf8());
    }
}

TEST_F(MemoryServiceTest, SetOverTextThatIsNoObjectKeepsACopyFirst)
{
    const qint64 millis = 1'717'236'000'123;
    // The clock counts microseconds and the copy's name milliseconds, hence the factor 1000.
    Clock::setFixedForTesting(millis * 1000);
    const QString copyName = u"memory/memory_key_value.json.corrupt-"_s + QString::number(millis);
    const struct
    {
        const char *name;
        QByteArray content;
    } cases[] = {
        {"malformed", "{\"notes\": \"half"},
        {"list", "[\"a\", \"b\"]"},
        {"number", "7"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The clock stands still, so each case gets the same copy name. Without this the second
        // case would find the name taken by the first.
        QDir(agentPath()).removeRecursively();
        put(u"memory/memory_key_value.json"_s, c.content);
        // The copy keeps the original's permissions.
        QFile::setPermissions(agentPath(u"memory/memory_key_value.json"_s),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        test::LogCapture logs;
        QCoro::waitFor(memory().setMemoryValue(u"a1"_s, u"k"_s, Json("v")));
        // The new map starts from empty, as nothing could be taken over from the old text.
        EXPECT_EQ(text(u"memory/memory_key_value.json"_s), u"{\n  \"k\": \"v\"\n}\n"_s);
        EXPECT_EQ(text(copyName).toUtf8(), c.content);
        // The copy may hold private notes, so it must not become readable to others when the
        // original was not.
        EXPECT_EQ(test::modeOf(agentPath(copyName)), mode_t(0600));
        EXPECT_TRUE(logged(logs, u"Kept unreadable key-value memory of agent a1 as "_s
                                     + agentPath(copyName)));
    }
    // A second copy in the same millisecond does not replace the first.
    put(u"memory/memory_key_value.json"_s, "[3]");
    QCoro::waitFor(memory().setMemoryValue(u"a1"_s, u"k"_s, Json("v")));
    // The 7 is the copy from the last case, as the folder is emptied at the start of a round and
    // not at the end. The new copy finds that name taken and gets -1 added.
    EXPECT_EQ(text(copyName), u"7"_s);
    EXPECT_EQ(text(copyName + u"-1"_s), u"[3]"_s);
}

TEST_F(MemoryServiceTest, WholeWritesKeepUnreadableFilesBesideThem)
{
    const qint64 millis = 1'717'236'000'456;
    Clock::setFixedForTesting(millis * 1000);
    const QString suffix = u".corrupt-"_s + QString::number(millis);
    put(u"memory/memory_key_value.json"_s, "{bad");
    // The byte 0xff cannot occur in UTF-8, which makes this free-form text unreadable.
    put(u"memory/memory_freeform.md"_s, "old \xff note");
    test::LogCapture logs;

    // A whole write does not need the old content, yet still looks at it to decide whether a copy
    // has to be kept.
    QCoro::waitFor(memory().writeKeyValueMemory(u"a1"_s, Json::object({{"k", 1}})));
    QCoro::waitFor(memory().writeFreeformMemory(u"a1"_s, u"new"_s));
    EXPECT_EQ(text(u"memory/memory_key_value.json"_s + suffix), u"{bad"_s);
    EXPECT_EQ(text(u"memory/memory_freeform.md"_s + suffix).toUtf8(),
              QString::fromUtf8("old \xff note").toUtf8());
    EXPECT_EQ(text(u"memory/memory_key_value.json"_s), u"{\n  \"k\": 1\n}\n"_s);
    EXPECT_EQ(text(u"memory/memory_freeform.md"_s), u"new"_s);
    EXPECT_TRUE(logged(logs, u"Kept unreadable freeform memory of agent a1 as "_s
                                 + agentPath(u"memory/memory_freeform.md"_s + suffix)));

    // Readable files and Clear replace without a copy.
    QCoro::waitFor(memory().writeKeyValueMemory(u"a1"_s, Json::object()));
    QCoro::waitFor(memory().writeFreeformMemory(u"a1"_s, u"newer"_s));
    // Unusable again, to show that clearing makes no copy even where a whole write would.
    put(u"memory/memory_key_value.json"_s, "[1]");
    QCoro::waitFor(memory().clearMemory(u"a1"_s));
    // The two current files and the two copies from the first writes; the calls since then added
    // none.
    EXPECT_EQ(FileIo::listEntries(agentPath(u"memory"_s)).size(), 4);
    EXPECT_EQ(text(u"memory/memory_key_value.json"_s), u"{}\n"_s);
}

TEST_F(MemoryServiceTest, FailedWritesReachTheCallerAndChangeNothing)
{
    // Folders where the two files belong: both exist, so nothing recreates them, and no write can
    // replace them.
    ASSERT_TRUE(QDir().mkpath(agentPath(u"memory/memory_key_value.json"_s)));
    ASSERT_TRUE(QDir().mkpath(agentPath(u"memory/memory_freeform.md"_s)));
    test::LogCapture logs;

    // The failure is both logged and passed on, so a caller learns that the value was not saved.
    EXPECT_TRUE(errorOf(memory().setMemoryValue(u"a1"_s, u"k"_s, Json(1)))
                    .startsWith(u"FileSystemException: "_s));
    EXPECT_TRUE(
        logged(logs, u"Error writing key-value memory for agent a1: FileSystemException: "_s));
    EXPECT_FALSE(errorOf(memory().writeKeyValueMemory(u"a1"_s, Json::object())).isEmpty());
    EXPECT_FALSE(errorOf(memory().writeFreeformMemory(u"a1"_s, u"x"_s)).isEmpty());
    EXPECT_TRUE(logged(logs, u"Error writing freeform memory for agent a1: "_s));
    EXPECT_FALSE(errorOf(memory().appendFreeformMemory(u"a1"_s, u"x"_s)).isEmpty());
    EXPECT_TRUE(logged(logs, u"Error appending freeform memory for agent a1: "_s));
    // Clearing has to write as well, so it fails in the same way instead of reporting success.
    EXPECT_FALSE(errorOf(memory().clearMemory(u"a1"_s)).isEmpty());
    EXPECT_TRUE(logged(logs, u"Error clearing memory for agent a1: "_s));
    // Reads still answer empty.
    EXPECT_EQ(QCoro::waitFor(memory().readKeyValueMemory(u"a1"_s)), Json::object());
    EXPECT_EQ(QCoro::waitFor(memory().readFreeformMemory(u"a1"_s)), QString());
    // Just the two planted folders remain, so the failed writes left no temporary files or copies
    // behind.
    EXPECT_EQ(FileIo::listEntries(agentPath(u"memory"_s)),
              QStringList({u"memory_freeform.md"_s, u"memory_key_value.json"_s}));

    // A free-form file that cannot be read is not replaced by the appended entry alone.
    QDir(agentPath(u"memory/memory_freeform.md"_s)).removeRecursively();
    put(u"memory/memory_freeform.md"_s, "old \xff note");
    // Appending has to read the old text to join the new entry to it. If that read counted as
    // empty, the file would end up with "new" alone.
    EXPECT_FALSE(errorOf(memory().appendFreeformMemory(u"a1"_s, u"new"_s)).isEmpty());
    EXPECT_EQ(text(u"memory/memory_freeform.md"_s).toUtf8(),
              QString::fromUtf8("old \xff note").toUtf8());

    // A file where the memory folder belongs fails every operation.
    QDir(agentPath()).removeRecursively();
    put(u"memory"_s, "x");
    // Even reading fails here, though it answered empty above: without the folder the two files
    // cannot be made ready at all.
    EXPECT_FALSE(errorOf(memory().readKeyValueMemory(u"a1"_s)).isEmpty());
    EXPECT_FALSE(errorOf(memory().ensureMemoryFilesExist(u"a1"_s)).isEmpty());
}

TEST_F(MemoryServiceTest, LegacyFilesMoveIntoPlaceOrMerge)
{
    using Files = std::map<QString, QString>;
    // Both maps go from a relative path to a file's text. In after, kMissing marks a file that
    // must be gone, and files not named there are not checked.
    struct Case
    {
        const char *name;
        Files before;
        Files after;
    };
    const QString kv = u"memory/memory_key_value.json"_s;
    const QString ff = u"memory/memory_freeform.md"_s;
    // With no current file, a legacy one moves over unchanged, spaces included. Otherwise
    // free-form texts join with a blank line between, current first, then the root file, then
    // memory.txt. Legacy text that is blank or, once trimmed, already contained adds nothing, but
    // its file still goes. For maps, {a:1, b:2} under {b:3, c:4} gives a 1, b 3, c 4. A malformed
    // legacy map stays where it is, so nothing is lost.
    const Case cases[] = {
        {"memory.txt merges after the current text",
         {{u"memory.txt"_s, u"old note\n"_s}, {ff, u"new note\n\n"_s}},
         {{u"memory.txt"_s, kMissing}, {ff, u"new note\n\nold note\n"_s}, {kv, u"{}\n"_s}}},
        {"memory.txt moves when there is no free-form file",
         {{u"memory.txt"_s, u" old "_s}},
         {{u"memory.txt"_s, kMissing}, {ff, u" old "_s}}},
        {"memory.txt already contained",
         {{u"memory.txt"_s, u"  note  "_s}, {ff, u"a note here"_s}},
         {{u"memory.txt"_s, kMissing}, {ff, u"a note here"_s}}},
        {"blank memory.txt",
         {{u"memory.txt"_s, u" \n"_s}, {ff, u"x"_s}},
         {{u"memory.txt"_s, kMissing}, {ff, u"x"_s}}},
        {"root files move into the memory folder",
         {{u"memory_key_value.json"_s, u"{\"a\": 1}"_s}, {u"memory_freeform.md"_s, u"text"_s}},
         {{u"memory_key_value.json"_s, kMissing},
          {u"memory_freeform.md"_s, kMissing},
          {kv, u"{\"a\": 1}"_s},
          {ff, u"text"_s}}},
        {"key-value maps merge, the current value wins",
         {{u"memory_key_value.json"_s, u"{\"a\": 1, \"b\": 2}"_s}, {kv, u"{\"b\": 3, \"c\": 4}"_s}},
         {{u"memory_key_value.json"_s, kMissing},
          {kv, u"{\n  \"a\": 1,\n  \"b\": 3,\n  \"c\": 4\n}\n"_s}}},
        {"root free-form then memory.txt merge in order",
         {{u"memory_freeform.md"_s, u"root"_s}, {u"memory.txt"_s, u"oldest"_s}, {ff, u"current"_s}},
         {{u"memory_freeform.md"_s, kMissing},
          {u"memory.txt"_s, kMissing},
          {ff, u"current\n\nroot\n\noldest\n"_s}}},
        {"malformed legacy map stays",
         {{u"memory_key_value.json"_s, u"{oops"_s}, {kv, u"{\"b\": 3}"_s}},
         {{u"memory_key_value.json"_s, u"{oops"_s}, {kv, u"{\"b\": 3}"_s}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Files left from the previous case would otherwise be migrated along with the ones
        // planted now.
        QDir(agentPath()).removeRecursively();
        for (const auto &[file, content] : c.before) {
            put(file, content.toUtf8());
        }
        QCoro::waitFor(memory().ensureMemoryFilesExist(u"a1"_s));
        for (const auto &[file, content] : c.after) {
            EXPECT_EQ(text(file), content) << file.toStdString();
        }
    }
}

TEST_F(MemoryServiceTest, MigrationLogsWhatItDid)
{
    put(u"memory.txt"_s, "old");
    put(u"memory_key_value.json"_s, "{oops");
    // With a map already in place, the legacy one has to be merged and therefore parsed, which is
    // where "{oops" fails.
    put(u"memory/memory_key_value.json"_s, "{}");
    test::LogCapture logs;
    QCoro::waitFor(memory().ensureMemoryFilesExist(u"a1"_s));
    // The free-form migration succeeds in the same call in which the map fails, so one bad file
    // does not hold up the other.
    EXPECT_TRUE(
        logged(logs, u"Migrated legacy memory.txt to memory/memory_freeform.md for agent a1."_s));
    EXPECT_TRUE(logged(logs, u"Error migrating legacy memory_key_value.json from "_s
                                 + agentPath(u"memory_key_value.json"_s)
                                 + u": FormatException: "_s));
}

TEST_F(MemoryServiceTest, MergeKeepsLegacyOrTargetTextThatIsNoObject)
{
    // Five million microseconds are 5000 milliseconds, the number at the end of the copy names
    // below.
    Clock::setFixedForTesting(5'000'000);
    put(u"memory_key_value.json"_s, "[\"legacy list\"]");
    put(u"memory/memory_key_value.json"_s, "{\"a\": 1}");
    QCoro::waitFor(memory().ensureMemoryFilesExist(u"a1"_s));
    // The list adds nothing to the map, but the merge still rewrites the file in its indented
    // form.
    EXPECT_EQ(text(u"memory/memory_key_value.json"_s), u"{\n  \"a\": 1\n}\n"_s);
    EXPECT_EQ(text(u"memory_key_value.json"_s), kMissing);
    // A list parses, so unlike a malformed file it does not stay under its old name; its text is
    // kept beside it as a copy.
    EXPECT_EQ(text(u"memory_key_value.json.corrupt-5000"_s), u"[\"legacy list\"]"_s);

    // The other way round: now the current file is the unusable one, so it is copied and the
    // legacy map becomes the content.
    put(u"memory_key_value.json"_s, "{\"b\": 2}");
    put(u"memory/memory_key_value.json"_s, "42");
    QCoro::waitFor(memory().ensureMemoryFilesExist(u"a1"_s));
    EXPECT_EQ(text(u"memory/memory_key_value.json"_s), u"{\n  \"b\": 2\n}\n"_s);
    EXPECT_EQ(text(u"memory/memory_key_value.json.corrupt-5000"_s), u"42"_s);
}

} // namespace
