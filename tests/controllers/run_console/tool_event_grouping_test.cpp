/*
 * Checks how neighbouring tool events of one call are folded into a single console item, and how
 * the call line is laid out when its arguments contain line breaks. The function under test is a
 * template that reaches items through three callbacks, so a small Item type is enough here.
 * Grouping goes by the text of the call line, and an item that is not a readable tool event ends
 * the current group. The result is a new list; the input stays as it was.
 */
#include "controllers/run_console/tool_event_grouping.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

// A console item as the consoles hold them: whether it is a tool event, and its text.
struct Item
{
    bool toolEvent = true;
    QString text;
    // Not used by the grouping itself. It shows which source item a merged one was copied from.
    int id = 0;

    bool operator==(const Item &) const = default;
};

QList<Item> group(const QList<Item> &items)
{
    // The callbacks tell whether an item is a tool event, read its text, and make a copy with new
    // text. The copy is what lets a merged item keep the other fields of the first event in its
    // group.
    return groupToolEventTexts<Item>(
        items, [](const Item &item) { return item.toolEvent; },
        [](const Item &item) { return item.text; },
        [](const Item &item, const QString &text) {
            Item copy = item;
            copy.text = text;
            return copy;
        });
}

const QString kCall = u"Tool call: read_file({\"path\":\"a.txt\"})"_s;

// Puts the detail on the line below the call, the shape in which status, result and error events
// arrive.
Item event(const QString &detail, int id, const QString &call = kCall)
{
    return {true, call + u"\n"_s + detail, id};
}

struct GroupCase
{
    const char *name;
    QList<Item> items;
    QList<Item> expected;
};

TEST(ToolEventGroupingTest, MergesNeighbouringEventsOfOneCall)
{
    const QString running = u"Tool status: running"_s;
    const QString result = u"Tool result: read_file -> hello"_s;
    const QString failure = u"Tool error: read_file -> missing"_s;
    const QString other = u"Tool call: list_files({})"_s;
    const Item note{false, u"A plain reply"_s, 9};
    const Item accessNote{true, u"Access to the folder was granted."_s, 8};

    // An error outranks a result and a result outranks a status, whatever their order, and the id
    // is that of the first event in the group. Two identical calls in a row cannot be told apart
    // by their text, so four events become one. In a long detail, trailing blanks and empty lines
    // go, but the indent of "  two" stays.
    const GroupCase cases[] = {
        {"status then result: one item ending in the result",
         {event(running, 1), event(result, 2)},
         {{true, kCall + u"\n"_s + result, 1}}},
        {"status, result, error: the error",
         {event(running, 1), event(result, 2), event(failure, 3)},
         {{true, kCall + u"\n"_s + failure, 1}}},
        {"an error before a later result still wins",
         {event(failure, 1), event(result, 2)},
         {{true, kCall + u"\n"_s + failure, 1}}},
        {"a status alone", {event(running, 1)}, {{true, kCall + u"\n"_s + running, 1}}},
        {"a non-event between two events of one call gives three items",
         {event(running, 1), note, event(result, 2)},
         {{true, kCall + u"\n"_s + running, 1}, note, {true, kCall + u"\n"_s + result, 2}}},
        {"a tool event without a call line passes through and splits",
         {event(running, 1), accessNote, event(result, 2)},
         {{true, kCall + u"\n"_s + running, 1}, accessNote, {true, kCall + u"\n"_s + result, 2}}},
        {"two consecutive identical calls merge",
         {event(running, 1), event(result, 2), event(running, 3), event(result, 4)},
         {{true, kCall + u"\n"_s + result, 1}}},
        {"different calls stay apart",
         {event(running, 1), event(running, 2, other)},
         {{true, kCall + u"\n"_s + running, 1}, {true, other + u"\n"_s + running, 2}}},
        {"a call without detail shows the call line alone", {{true, kCall, 1}}, {{true, kCall, 1}}},
        {"an item not marked as a tool event is left alone",
         {{false, kCall + u"\n"_s + running, 1}, {false, kCall + u"\n"_s + result, 2}},
         {{false, kCall + u"\n"_s + running, 1}, {false, kCall + u"\n"_s + result, 2}}},
        {"a detail block of many lines is kept whole",
         {event(u"Tool result: read_file -> one  \n\n  two\nthree\t"_s, 1)},
         {{true, kCall + u"\nTool result: read_file -> one\n  two\nthree"_s, 1}}},
        {"empty list", {}, {}},
    };
    for (const GroupCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<Item> input = c.items;
        EXPECT_EQ(group(input), c.expected);
        // Grouping must leave the caller's list untouched.
        EXPECT_EQ(input, c.items);
    }
}

struct LayoutCase
{
    const char *name;
    QString callLine;
    QString expected;
};

TEST(ToolEventGroupingTest, LaysOutMultiLineArgumentsOneMemberPerLine)
{
    // The doubled backslash puts a backslash and an n into the text, as JSON writes a line break
    // inside a string. That escape is what triggers the layout.
    const QString fiveLines =
        u"Tool call: write_file({\"path\":\"notes/a.md\",\"content\":\"# Title\\nBody\"})"_s;
    // The line is split up only if its arguments hold an escaped line break, parse as a JSON
    // object and end in the closing parenthesis; otherwise it is returned as it was. Arguments
    // start at the first parenthesis, so f(x)({...}) does not parse. Null and blank members are
    // skipped at the top level, while a null inside a nested object shows as an empty value. If no
    // member is left, the call stays on one line.
    const LayoutCase cases[] = {
        {"the five-line layout", fiveLines,
         u"Tool call: write_file\n  path: notes/a.md\n  content:\n    # Title\n    Body"_s},
        {"without an escaped line break the line stays",
         u"Tool call: write_file({\"path\":\"notes/a.md\",\"content\":\"# Title Body\"})"_s,
         u"Tool call: write_file({\"path\":\"notes/a.md\",\"content\":\"# Title Body\"})"_s},
        {"an array stays", u"Tool call: f([\"a\\nb\"])"_s, u"Tool call: f([\"a\\nb\"])"_s},
        {"invalid JSON stays", u"Tool call: f({\"a\":\"x\\ny\")"_s,
         u"Tool call: f({\"a\":\"x\\ny\")"_s},
        {"no parentheses", u"Tool call: f \\n"_s, u"Tool call: f \\n"_s},
        {"no closing parenthesis at the end", u"Tool call: f({\"a\":\"x\\ny\"})."_s,
         u"Tool call: f({\"a\":\"x\\ny\"})."_s},
        {"values in their text form, blank and null members skipped",
         u"Tool call: f({\"text\":\"a\\nb\",\"n\":2.0,\"big\":1e21,\"i\":3,\"yes\":true,"
         "\"no\":false,\"none\":null,\"blank\":\"  \",\"obj\":{\"k\":\"v\",\"z\":null,\"l\":[1,\"s\",[]]}})"_s,
         u"Tool call: f\n  text:\n    a\n    b\n  n: 2.0\n  big: 1e+21\n  i: 3\n  yes: true\n"
         "  no: false\n  obj: {k: v, z: , l: [1, s, []]}"_s},
        {"CRLF inside a value splits lines too", u"Tool call: f({\"a\":\"x\\r\\ny\"})"_s,
         u"Tool call: f\n  a:\n    x\n    y"_s},
        {"no member line leaves the call", u"Tool call: f({\"a\":\"\\n\",\"b\":null})"_s,
         u"Tool call: f({\"a\":\"\\n\",\"b\":null})"_s},
        {"the first parenthesis opens the arguments", u"Tool call: f(x)({\"a\":\"1\\n2\"})"_s,
         u"Tool call: f(x)({\"a\":\"1\\n2\"})"_s},
    };
    for (const LayoutCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A single event has nothing to merge with, yet its call line is still laid out.
        const QList<Item> grouped = group({{true, c.callLine, 1}});
        ASSERT_EQ(grouped.size(), 1);
        EXPECT_EQ(grouped.at(0).text, c.expected);
    }
}

TEST(ToolEventGroupingTest, LeavesDeepOrHugeArgumentsAlone)
{
    // The JSON is valid and holds an escaped break, so the nesting depth alone is what keeps it
    // from being laid out. Walking 100,000 levels recursively could exhaust the stack.
    const QString deep = u"Tool call: f({\"a\":"_s + QString(100'000, u'[') + u"\"x\\ny\""_s
                         + QString(100'000, u']') + u"})"_s;
    EXPECT_EQ(group({{true, deep, 1}}).at(0).text, deep);

    // Length is no obstacle: a value of a million characters is laid out like a short one.
    const QString longValue = QString(1'000'000, u'x');
    const QString huge = u"Tool call: f({\"a\":\"1\\n"_s + longValue + u"\"})"_s;
    EXPECT_EQ(group({{true, huge, 1}}).at(0).text,
              u"Tool call: f\n  a:\n    1\n    "_s + longValue);
}

} // namespace
} // namespace tovrin
