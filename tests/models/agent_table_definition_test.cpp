/*
 * Checks the lenient reading of table definitions and the rule for when a table counts as created.
 * The table's name comes from the caller, not from the record, and mistyped lists read as empty. A
 * table is created once its key field holds something other than blanks.
 */
#include "models/agent_table_definition.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

TEST(AgentTableDefinitionTest, ReadsForgivinglyAndWritesTheFourKeysInOrder)
{
    const AgentTableDefinition definition = AgentTableDefinition::fromJson(
        Json::parse(
            R"({"subscribed_pages":[{"page":"p","bind_key":"k"},"x",null],"columns":["a",2,true],
                "key_field":" id ","description":null,"other":1})"),
        u"sales"_s);
    EXPECT_EQ(definition.name, u"sales"_s);
    EXPECT_EQ(definition.description, std::nullopt);
    // The key field is kept with its spaces, both in memory and when written, although blanks
    // alone would not count as a key.
    EXPECT_EQ(definition.keyField, u" id "_s);
    EXPECT_TRUE(definition.isCreated());
    // Columns are converted to text, while subscriptions that are not objects are dropped.
    EXPECT_EQ(definition.columns, (QStringList{u"a"_s, u"2"_s, u"true"_s}));
    EXPECT_EQ(definition.toJson().dump(),
              R"({"description":null,"key_field":" id ","columns":["a","2","true"],)"
              R"("subscribed_pages":[{"page":"p","bind_key":"k"}]})");
}

TEST(AgentTableDefinitionTest, WrongTypesGiveEmptyListsAndBlankKeysAreNotCreated)
{
    // Even a record that is a list reads as an empty definition instead of throwing.
    for (const char *json : {R"({"columns":"a","subscribed_pages":{},"key_field":"  "})",
                             R"({"key_field":null})", "{}", "[]"}) {
        SCOPED_TRACE(json);
        const auto definition = AgentTableDefinition::fromJson(Json::parse(json), u"t"_s);
        EXPECT_TRUE(definition.columns.isEmpty());
        EXPECT_TRUE(definition.subscribedPages.empty());
        EXPECT_FALSE(definition.isCreated());
    }
    EXPECT_EQ(AgentTableDefinition::fromJson(Json::parse(R"({"key_field":12})"), u"t"_s).keyField,
              u"12"_s);
}

} // namespace
