/*
 * Checks the lenient reading of scalars and of the page subscriptions they hold. Unusable
 * subscriptions come back as nullopt and are left out of the scalar's list, so one bad entry does
 * not cost the rest. The scalar's name is passed in separately and is not written to its JSON.
 */
#include "models/agent_scalar.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

TEST(AgentScalarTest, SubscriptionsNeedAPageAndABindKey)
{
    // Both values are trimmed, and a number or boolean is turned into text.
    EXPECT_EQ(ScalarPageSubscription::fromJson(Json::parse(R"({"page":" p ","bind_key":" k "})")),
              (ScalarPageSubscription{u"p"_s, u"k"_s}));
    EXPECT_EQ(ScalarPageSubscription::fromJson(Json::parse(R"({"page":3,"bind_key":true})")),
              (ScalarPageSubscription{u"3"_s, u"true"_s}));
    // Missing, blank or null values and records that are not objects give nullopt without
    // throwing.
    for (const char *json : {R"({"page":"p"})", R"({"page":"p","bind_key":"  "})",
                             R"({"page":null,"bind_key":"k"})", R"(["p","k"])", R"("p")"}) {
        EXPECT_EQ(ScalarPageSubscription::fromJson(Json::parse(json)), std::nullopt) << json;
    }
}

TEST(AgentScalarTest, ReadsForgivinglyAndWritesTheSixKeysInOrder)
{
    // The second subscription lacks a bind key and is dropped, the number 5 becomes "5", and the
    // unknown key disappears on writing.
    const AgentScalar scalar = AgentScalar::fromJson(
        Json::parse(R"({"subscribed_pages":[{"page":"p","bind_key":"k"},{"page":"x"}],
                        "recorded_at":null,"value":"v","as_of":5,"extra":1})"),
        u"s"_s);
    EXPECT_EQ(scalar.name, u"s"_s);
    EXPECT_EQ(scalar.description, QString());
    EXPECT_EQ(scalar.asOf, u"5"_s);
    EXPECT_EQ(scalar.publishedBy, std::nullopt);
    EXPECT_EQ(scalar.toJson().dump(),
              R"({"description":"","value":"v","as_of":"5","published_by":null,)"
              R"("recorded_at":null,"subscribed_pages":[{"page":"p","bind_key":"k"}]})");
    // An object where the list belongs counts as no subscriptions.
    EXPECT_TRUE(AgentScalar::fromJson(Json::parse(R"({"subscribed_pages":{}})"), u"s"_s)
                    .subscribedPages.isEmpty());
    EXPECT_TRUE(AgentScalar::fromJson(Json::object(), u"s"_s).value.is_null());
}

} // namespace
