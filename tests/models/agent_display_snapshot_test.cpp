#include "models/agent_display_snapshot.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

TEST(AgentDisplaySnapshotTest, RoundTripsAndForgivesMissingValues)
{
    const AgentDisplaySnapshot snapshot{u"Writer"_s, u"@writer"_s};
    EXPECT_EQ(snapshot.toJson(), (Json{{"displayName", "Writer"}, {"alias", "@writer"}}));
    EXPECT_EQ(AgentDisplaySnapshot::fromJson(snapshot.toJson()), snapshot);

    EXPECT_EQ(AgentDisplaySnapshot::deletedAgent().toJson(),
              (Json{{"displayName", "Deleted agent"}, {"alias", nullptr}}));
    const AgentDisplaySnapshot empty = AgentDisplaySnapshot::fromJson(Json::object());
    EXPECT_EQ(empty, (AgentDisplaySnapshot{u""_s, std::nullopt}));
    const AgentDisplaySnapshot mistyped =
        AgentDisplaySnapshot::fromJson(Json{{"displayName", 3}, {"alias", false}});
    EXPECT_EQ(mistyped, (AgentDisplaySnapshot{u""_s, std::nullopt}));
}

} // namespace
