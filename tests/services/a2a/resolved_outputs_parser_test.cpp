/*
 * Feeds sample agent replies to ResolvedOutputsParser::parse and compares the map it returns with
 * the one expected. The rows together fix an order of sources: the last "Resolved outputs:" block
 * is read first, and JSON objects in the reply fill in names that the block did not give. The
 * parser is called as a static function, so the rows share no state and can be read or moved in
 * any order.
 */
#include "services/a2a/resolved_outputs_parser.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

// The field "resolved" is the whole map expected, so a row also fails when parse returns a name
// too many.
struct ParseCase
{
    const char *name;
    QString reply;
    QStringList expected;
    TextMap resolved;
};

TEST(ResolvedOutputsParserTest, ResolvesWhatTheBlockAndTheJsonGive)
{
    // JSON objects are not merged. In the row with two objects the result holds just final_count =
    // 3, from the later one, while the same keys inside one object give both report_title and
    // final_count. An empty map means that nothing was resolved; it is not an error.
    const ParseCase cases[] = {
        {"bulleted and plain lines; JSON not consulted",
         u"Done.\nResolved outputs:\n- summary: All good\nscore: 9\n{\"summary\": \"json\"}"_s,
         {u"summary"_s, u"score"_s},
         {{u"summary"_s, u"All good"_s}, {u"score"_s, u"9"_s}}},
        {"only the last of two blocks, header in any case",
         u"Resolved outputs:\nsummary: old\nscore: 1\n\n  resolved OUTPUTS:  \n* summary: new"_s,
         {u"summary"_s, u"score"_s},
         {{u"summary"_s, u"new"_s}}},
        {"block plus a flat JSON object for the missing name",
         u"Resolved outputs:\n+ summary: ok\n{\"summary\": \"no\", \"score\": 7}"_s,
         {u"summary"_s, u"score"_s},
         {{u"summary"_s, u"ok"_s}, {u"score"_s, u"7"_s}}},
        {"source prefix and suffix keys",
         u"{\"source\": \" report \", \"title\": \"T\"} and {\"count\": 3}"_s,
         {u"report_title"_s, u"final_count"_s},
         {{u"final_count"_s, u"3"_s}}},
        {"source prefix inside one object",
         u"{\"source\": \"report\", \"title\": \"T\", \"count\": 3}"_s,
         {u"report_title"_s, u"final_count"_s},
         {{u"report_title"_s, u"T"_s}, {u"final_count"_s, u"3"_s}}},
        {"names match in their exact letter case only",
         u"Resolved outputs:\nSummary: x\n{\"SUMMARY\": \"y\"}"_s,
         {u"summary"_s},
         {}},
        {"no expected outputs", u"Resolved outputs:\nsummary: x\n{\"summary\": 1}"_s, {}, {}},
        {"a later line replaces an earlier one; other lines skipped; value keeps its colons",
         u"Resolved outputs:\nurl: http://a\nnot a pair\n\n - url :  http://b:8080 \r\n"_s,
         {u" url "_s},
         {{u"url"_s, u"http://b:8080"_s}}},
        {"a header with text after it is no header",
         u"Resolved outputs: see below\nsummary: x"_s,
         {u"summary"_s},
         {}},
        {"nested braces are never found whole", u"{\"a\": {\"b\": 1}}"_s, {u"a"_s, u"b"_s}, {}},
        {"the last object yielding a value wins",
         u"{\"score\": 1} then {\"score\": 2} then {\"other\": 3} then {broken"_s,
         {u"score"_s},
         {{u"score"_s, u"2"_s}}},
        {"values that are no strings take their text form",
         u"{\"flag\": true, \"items\": [1, 2.0], \"none\": null}"_s,
         {u"flag"_s, u"items"_s, u"none"_s},
         {{u"flag"_s, u"true"_s}, {u"items"_s, u"[1, 2.0]"_s}, {u"none"_s, u"null"_s}}},
        {"no block and no JSON", u"Just prose."_s, {u"summary"_s}, {}},
    };
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The name put in the trace above is what tells the rows apart in a failure message.
        EXPECT_EQ(ResolvedOutputsParser::parse(c.reply, c.expected), c.resolved);
    }
}

} // namespace
