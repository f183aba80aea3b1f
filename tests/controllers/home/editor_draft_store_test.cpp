#include "controllers/home/editor_draft_store.h"

#include "controllers/panes/kept_edits.h"
#include "models/agent.h"
#include "models/timestamp.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

TEST(EditorDraftStoreTest, EntriesAreKeptPerAgentAndTabAsOneWritableObject)
{
    EditorDraftStore store;
    const std::shared_ptr<KeptEdits> memory = store.entry<KeptEdits>(u"a1"_s, u"memory"_s);
    ASSERT_NE(memory, nullptr);
    memory->keep({u"draft"_s});
    // The same object on every call; other agents and tabs get their own.
    EXPECT_EQ(store.entry<KeptEdits>(u"a1"_s, u"memory"_s), memory);
    EXPECT_TRUE(store.entry<KeptEdits>(u"a1"_s, u"memory"_s)->isFilled());
    EXPECT_NE(store.entry<KeptEdits>(u"a2"_s, u"memory"_s), memory);
    EXPECT_NE(store.entry<KeptEdits>(u"a1"_s, u"file:a.md"_s), memory);

    // An editor may keep a value of its own type.
    using Texts = std::optional<QString>;
    *store.entry<Texts>(u"a1"_s, u"scheduling"_s) = u"{}"_s;
    EXPECT_EQ(*store.entry<Texts>(u"a1"_s, u"scheduling"_s), u"{}"_s);
    EXPECT_EQ(store.size(), 4);

    store.dropAgent(u"a1"_s);
    EXPECT_FALSE(store.contains(u"a1"_s, u"memory"_s));
    EXPECT_TRUE(store.contains(u"a2"_s, u"memory"_s));
    EXPECT_FALSE(store.entry<KeptEdits>(u"a1"_s, u"memory"_s)->isFilled());
    // The dropped handle no longer reaches the store.
    EXPECT_NE(store.entry<KeptEdits>(u"a1"_s, u"memory"_s), memory);

    store.clear();
    EXPECT_EQ(store.size(), 0);
}

TEST(EditorDraftStoreTest, ARecordEntryIsEmptiedInPlaceForAReloadedAgentObject)
{
    EditorDraftStore store;
    auto agent = std::make_shared<Agent>(u"a1"_s, u"Writer"_s, Timestamp::now());
    const std::shared_ptr<KeptEdits> kept = store.entryForRecord<KeptEdits>(agent, u"x"_s);
    kept->keep({u"profile"_s, u"alias"_s}, {true, false});

    // The same object keeps the edits.
    EXPECT_EQ(store.entryForRecord<KeptEdits>(agent, u"x"_s), kept);
    EXPECT_TRUE(kept->isFilled());

    // Another object of the same id was read from disk: the same entry, emptied.
    auto reloaded = std::make_shared<Agent>(agent->id, agent->name, Timestamp::now());
    agent.reset();
    EXPECT_EQ(store.entryForRecord<KeptEdits>(reloaded, u"x"_s), kept);
    EXPECT_FALSE(kept->isFilled());
    kept->keep({u"new"_s, QString()}, {false, false});
    EXPECT_TRUE(store.entryForRecord<KeptEdits>(reloaded, u"x"_s)->isFilled());

    EXPECT_EQ(store.entryForRecord<KeptEdits>(nullptr, u"x"_s), nullptr);
}

} // namespace
} // namespace tovrin
