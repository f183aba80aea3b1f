/*
 * Checks how request text becomes rough token counts and how long debug text is cut. The compact
 * JSON lengths of messages and tools, plus an optional prompt, are summed by group and divided by
 * four; the result can fill a usage record or become JSON. Counts read from JSON have their own
 * rules.
 */
#include "services/llm/token_estimate.h"

#include "models/token_usage.h"
#include "services/llm/llm_debug_log.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

TEST(TokenEstimateTest, CountsCompactEncodingsByKind)
{
    // An empty list counts as nothing, not as the two characters of "[]", which would round from
    // 0.5 to 1.
    EXPECT_EQ(TokenEstimate::estimateTokenSplit(Json::array(), Json::array()), TokenEstimate{});
    EXPECT_EQ(TokenEstimate::estimateTokenSplit(Json(), Json()), TokenEstimate{});

    // {"role":"developer","content":"abcd"} is 37 characters, the output item 60.
    const Json messages =
        Json::array({Json{{"role", "developer"}, {"content", "abcd"}},
                     Json{{"type", "function_call_output"}, {"call_id", "c1"}, {"output", "ok"}},
                     "not a map", Json{{"role", "SYSTEM"}, {"content", ""}}});
    const Json tools = Json::array({Json{{"name", "t"}}});
    // Characters are summed before the division: rounding 2, 37 and 30 one by one would give 1 + 9
    // + 8 = 18, not 17. The bare string in the list adds nothing.
    const TokenEstimate estimate = TokenEstimate::estimateTokenSplit(messages, tools, u"ab"_s);
    // 2 + 37 + {"role":"SYSTEM","content":""} (30) = 69 -> 17; 60 -> 15; [{"name":"t"}] (14) -> 4.
    EXPECT_EQ(estimate.estimatedInstructionsTokens, 17);
    EXPECT_EQ(estimate.estimatedConversationTokens, 15);
    EXPECT_EQ(estimate.estimatedToolsTokens, 4);

    TokenUsage usage;
    estimate.applyTo(usage);
    EXPECT_EQ(usage.estimatedInstructionsTokens, 17);
    EXPECT_EQ(estimate.toJson(), (Json{{"estimatedInstructionsTokens", 17},
                                       {"estimatedToolsTokens", 4},
                                       {"estimatedConversationTokens", 15}}));
}

TEST(TokenEstimateTest, RoundsHalvesAwayFromZero)
{
    // Rounding halves to even would turn 0.5 (2 characters) into 0 and 2.5 (10 characters) into 2.
    const std::pair<int, qint64> cases[] = {{0, 0}, {1, 0}, {2, 1}, {5, 1}, {6, 2}, {10, 3}};
    for (const auto &[characters, tokens] : cases) {
        const TokenEstimate estimate = TokenEstimate::estimateTokenSplit(
            Json::array(), Json::array(), QString(characters, u'x'));
        EXPECT_EQ(estimate.estimatedInstructionsTokens, tokens) << characters;
    }
}

TEST(TokenEstimateTest, LengthsAreUtf16CodeUnits)
{
    // {"role":"user","content":"éé😀"} is 28 + 4 = 32 code units (8 tokens); its UTF-8 is 36
    // bytes (9 tokens).
    const Json message =
        Json::array({Json{{"role", "user"}, {"content", "\xc3\xa9\xc3\xa9\xf0\x9f\x98\x80"}}});
    EXPECT_EQ(TokenEstimate::estimateTokenSplit(message, Json()).estimatedConversationTokens, 8);
    // A role that is not text is read by its text form.
    const Json odd = Json::array({Json{{"role", 7}}});
    // {"role":7} has 10 characters, so 2.5 becomes 3, in the conversation group.
    EXPECT_EQ(TokenEstimate::estimateTokenSplit(odd, Json()).estimatedConversationTokens, 3);
}

TEST(TokenEstimateTest, CountsAreIntegersOrCutNumbers)
{
    const Json usage =
        parseJson(QByteArray(R"({"a":12,"b":3.9,"c":"12","d":null,"e":-2.5,"f":true,"g":1e300})"));
    // Fractions are cut toward zero, so -2.5 gives -2. 1e300 does not fit a 64-bit integer and
    // gives 0.
    const std::pair<const char *, qint64> cases[] = {{"a", 12}, {"b", 3}, {"c", 0}, {"d", 0},
                                                     {"e", -2}, {"f", 0}, {"g", 0}, {"missing", 0}};
    for (const auto &[key, expected] : cases) {
        EXPECT_EQ(readTokenCount(usage, key), expected) << key;
    }
    EXPECT_EQ(readTokenCount(Json::array(), "a"), 0);
}

TEST(LlmDebugLogTest, TruncatesPast4000Characters)
{
    const QString exact(4000, u'a');
    EXPECT_EQ(LlmDebugLog::truncateForDebug(exact), exact);
    EXPECT_EQ(LlmDebugLog::truncateForDebug(exact + u'b'), exact + u"...[truncated]"_s);
    EXPECT_EQ(LlmDebugLog::encodeDebugValue(Json{{"a", "é"}}), uR"({"a":"é"})"_s);
    // The two JSON quotes make 4002 characters, so the cut applies to the encoded text; the 14
    // characters of the suffix come on top of the limit.
    EXPECT_EQ(LlmDebugLog::encodeDebugValue(Json(QString(4000, u'x'))).size(), 4000 + 14);
}

} // namespace
