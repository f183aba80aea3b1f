/*
 * Checks how an agent's display name and alias are stored, defaulted and chosen for showing. A
 * missing or null name reads as empty text and a missing or null alias as unset, but another type
 * is refused with FormatException.
 */
#include "models/agent_display_snapshot.h"

#include "models/exceptions.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

TEST(AgentDisplaySnapshotTest, RoundTripsDefaultsMissingValuesAndRefusesMistypedOnes)
{
    const AgentDisplaySnapshot snapshot{u"Writer"_s, u"@writer"_s};
    EXPECT_EQ(snapshot.toJson(), (Json{{"displayName", "Writer"}, {"alias", "@writer"}}));
    EXPECT_EQ(AgentDisplaySnapshot::fromJson(snapshot.toJson()), snapshot);

    EXPECT_EQ(AgentDisplaySnapshot::deletedAgent().toJson(),
              (Json{{"displayName", "Deleted agent"}, {"alias", nullptr}}));
    const AgentDisplaySnapshot empty = AgentDisplaySnapshot::fromJson(Json::object());
    EXPECT_EQ(empty, (AgentDisplaySnapshot{u""_s, std::nullopt}));
    EXPECT_EQ(AgentDisplaySnapshot::fromJson(Json{{"displayName", nullptr}, {"alias", nullptr}}),
              empty);
    EXPECT_THROW(AgentDisplaySnapshot::fromJson(Json{{"displayName", 3}}), FormatException);
    EXPECT_THROW(AgentDisplaySnapshot::fromJson(Json{{"alias", false}}), FormatException);
    // A list is refused even when empty; the record itself must be an object.
    EXPECT_THROW(AgentDisplaySnapshot::fromJson(Json::array()), FormatException);

    // The alias wins over the name when there is one, and the name is the fallback.
    EXPECT_EQ(snapshot.shownAs(), u"@writer"_s);
    EXPECT_EQ(AgentDisplaySnapshot::deletedAgent().shownAs(), u"Deleted agent"_s);
}

} // namespace
