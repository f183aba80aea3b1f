/*
 * Checks the file-backed store of IIM states and evidence against real files below a test agent's
 * folder. Some tests write through the store and then inspect the file, while others plant raw
 * bytes first and see how the store reads them. Both kinds rely on one layout: each instance has a
 * folder named by its sanitized id, holding state.json for the whole state and evidence.jsonl for
 * a log with one JSON object per line. A missing file is an ordinary empty result, whereas
 * malformed JSON that gets read raises FormatException.
 */
#include "services/iim/storage/iim_state_store.h"

#include "models/exceptions.h"
#include "models/file_io.h"
#include "test_environment.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tovrin;
using namespace tovrin::iim;

namespace {

class IimStateStoreTest : public test::TestEnvironment
{
protected:
    QString agentRoot() const { return underAgents(u"a1"_s); }
    // Takes the folder name as it is on disk, so callers pass the already sanitized form, such as
    // "team_1" for the id "team/1".
    QString instanceFile(const QString &folder, const QString &name) const
    {
        return agentRoot() + u"/iim/instances/"_s + folder + u'/' + name;
    }

    static IimEvidenceItem evidence(const QString &id)
    {
        IimEvidenceItem item;
        item.id = id;
        item.content = u"seen "_s + id;
        return item;
    }
};

TEST_F(IimStateStoreTest, InstanceFolderNames)
{
    struct Case
    {
        QString id;
        QString folder;
    };
    // Blank ids share the folder "default". Otherwise outer spaces are trimmed and each forbidden
    // character becomes one underscore, so the seven between x and y give seven. Dots are replaced
    // only when the name is nothing but dots: "a.b" stays, while ".." must change or the path
    // would climb out of the instances folder.
    for (const Case &c : {Case{QString(), u"default"_s}, Case{u"   "_s, u"default"_s},
                          Case{u"default"_s, u"default"_s}, Case{u" a/b:c "_s, u"a_b_c"_s},
                          Case{u"x\\*?\"<>|y"_s, u"x_______y"_s}, Case{u"Work"_s, u"Work"_s},
                          Case{u".."_s, u"__"_s}, Case{u"."_s, u"_"_s}, Case{u"a.b"_s, u"a.b"_s}}) {
        SCOPED_TRACE(c.id.toStdString());
        EXPECT_EQ(FileBackedIimStateStore::sanitizeInstanceId(c.id), c.folder);
    }

    FileBackedIimStateStore store(agentRoot());
    IimState state = IimState::initial(u"f"_s, {}, u"team/1"_s, Timestamp::nowUtc());
    store.save(state);
    EXPECT_TRUE(FileIo::isFile(instanceFile(u"team_1"_s, u"state.json"_s)));
    // The state keeps the name it was given.
    EXPECT_EQ(store.load(u"team/1"_s)->instanceId, u"team/1"_s);
    // Both ids sanitize to the same folder, so either one finds the state, and the id inside it is
    // still the one it was saved with. Case is not folded, which is why "TEAM/1" finds nothing.
    EXPECT_EQ(store.load(u"team_1"_s)->instanceId, u"team/1"_s);
    EXPECT_EQ(store.load(u"TEAM/1"_s), std::nullopt);
}

TEST_F(IimStateStoreTest, SavesTheWholeStatePrettyAndLoadsIt)
{
    FileBackedIimStateStore store(agentRoot());
    // No file yet means no state, reported as an empty optional and not as an exception.
    EXPECT_EQ(store.load(u"default"_s), std::nullopt);

    const IimState state =
        IimState::initial(u"Ünïcode focus"_s, {}, u"default"_s, Timestamp::fromUtc(2026, 1, 2));
    store.save(state);
    const QString path = instanceFile(u"default"_s, u"state.json"_s);
    // The file must hold exactly the encoder's text; the accented focus also proves that it is
    // written as UTF-8.
    EXPECT_EQ(FileIo::readUtf8Strict(path), iimJsonEncode(state.toJson()));
    EXPECT_EQ(store.load(u" default "_s.trimmed())->toJson(), state.toJson());
}

TEST_F(IimStateStoreTest, UnusableStateFilesFailTheLoad)
{
    FileBackedIimStateStore store(agentRoot());
    // The first file is valid JSON of the wrong kind and the second is cut off in the middle, so
    // they fail at different stages but with the same exception type.
    putUnderAgents(u"a1/iim/instances/list/state.json"_s, QByteArray("[1, 2]"));
    putUnderAgents(u"a1/iim/instances/broken/state.json"_s, QByteArray("{\"focus\": "));
    try {
        store.load(u"list"_s);
        // Without this line the test would pass if the load returned normally, because the message
        // check runs only in the catch block.
        FAIL() << "a list loaded";
    } catch (const FormatException &error) {
        EXPECT_EQ(error.message(), u"IIM state file must contain a JSON object."_s);
    }
    EXPECT_THROW(store.load(u"broken"_s), FormatException);
}

TEST_F(IimStateStoreTest, EvidenceIsAppendedAndReadOldestFirst)
{
    FileBackedIimStateStore store(agentRoot());
    EXPECT_TRUE(store.loadEvidence(u"default"_s, std::nullopt).empty());

    store.appendEvidence(u"default"_s, evidence(u"ev_1"_s));
    store.appendEvidence(u"default"_s, evidence(u"ev_2"_s));
    const QString path = instanceFile(u"default"_s, u"evidence.jsonl"_s);
    const QString text = FileIo::readUtf8Strict(path);
    // Two records give two line ends, so the last record is terminated as well and the next append
    // starts on a line of its own.
    EXPECT_EQ(text.count(u'\n'), 2);
    // Log records are written compactly, without the indentation of state.json, since a record
    // spread over several lines could not be read back line by line.
    EXPECT_TRUE(text.startsWith(u"{\"id\":\"ev_1\",\"content\":\"seen ev_1\""_s));
    const std::vector<IimEvidenceItem> items = store.loadEvidence(u"default"_s, std::nullopt);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].toJson(), evidence(u"ev_1"_s).toJson());
    EXPECT_EQ(items[1].id, u"ev_2"_s);
}

TEST_F(IimStateStoreTest, TheLimitCountsLinesBeforeBlankOnesAreDropped)
{
    QByteArray log;
    for (int line = 1; line <= 24; ++line) {
        // Every line end the reader knows.
        const char *end = line % 3 == 0 ? "\r\n" : (line % 3 == 1 ? "\n" : "\r");
        log += "{\"id\": \"ev_" + QByteArray::number(line) + "\"}" + end;
    }
    log += "    \n";
    putUnderAgents(u"a1/iim/instances/default/evidence.jsonl"_s, log);

    FileBackedIimStateStore store(agentRoot());
    const std::vector<IimEvidenceItem> last = store.loadEvidence(u"default"_s, 20);
    ASSERT_EQ(last.size(), 19u);
    EXPECT_EQ(last.front().id, u"ev_6"_s);
    EXPECT_EQ(last.back().id, u"ev_24"_s);
    EXPECT_EQ(store.loadEvidence(u"default"_s, std::nullopt).size(), 24u);
    // A limit larger than the log returns everything.
    EXPECT_EQ(store.loadEvidence(u"default"_s, 100).size(), 24u);
}

TEST_F(IimStateStoreTest, ANonObjectLineIsSkippedAndABrokenOneFailsTheRead)
{
    putUnderAgents(u"a1/iim/instances/default/evidence.jsonl"_s,
                   QByteArray("{\"id\": \"ev_1\"}\n[1, 2]\n\"text\"\n{\"id\": \"ev_2\"}"));
    FileBackedIimStateStore store(agentRoot());
    // The list and the string are valid JSON but not objects, so they are passed over. The last
    // record counts even though no line end follows it.
    const std::vector<IimEvidenceItem> items = store.loadEvidence(u"default"_s, std::nullopt);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].id, u"ev_2"_s);

    putUnderAgents(u"a1/iim/instances/default/evidence.jsonl"_s,
                   QByteArray("{\"id\": \"ev_1\"}\n{\"id\": \n{\"id\": \"ev_3\"}\n"));
    // One malformed line fails the whole read; the good records around it are not returned as a
    // partial result.
    EXPECT_THROW(store.loadEvidence(u"default"_s, std::nullopt), FormatException);
    // A limit that leaves the broken line out reads the rest.
    EXPECT_EQ(store.loadEvidence(u"default"_s, 1).size(), 1u);
}

} // namespace
