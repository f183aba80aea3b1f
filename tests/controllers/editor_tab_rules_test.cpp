/*
 * Pins the rules that decide which editor tab is shown, how its label is cut, when it has a
 * tooltip and which tab a step reaches. The functions under test are static and take the open tabs
 * as a plain list of ids, so no state passes between the cases. The planner tab is the common
 * fallback: it stands in when a wanted tab is not open, even if the list is empty.
 */
#include "controllers/editor_tab_rules.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

TEST(EditorTabRulesTest, TheEffectiveSelectionFallsBackToThePlanner)
{
    const QStringList open{u"planner"_s, u"memory"_s, u"file:a.md"_s};
    EXPECT_EQ(EditorTabRules::effectiveSelection(open, u"memory"_s), u"memory"_s);
    EXPECT_EQ(EditorTabRules::effectiveSelection(open, u"file:b.md"_s), u"planner"_s);
    EXPECT_EQ(EditorTabRules::effectiveSelection({}, u"memory"_s), u"planner"_s);
    EXPECT_EQ(EditorTabRules::effectiveSelection(open, QString()), u"planner"_s);
}

TEST(EditorTabRulesTest, ShortensLongLabelsInTheMiddle)
{
    // 34 characters is the longest label kept whole.
    const QString exact = QString(34, u'a');
    EXPECT_EQ(EditorTabRules::shortenMiddle(exact), exact);
    // One character over the limit: 16 from the front, three dots and 15 from the back make 34
    // again.
    const QString longer = u"abcdefghijklmnop"_s + u"XXXX"_s + u"qrstuvwxyz12345"_s; // 35
    ASSERT_EQ(longer.size(), 35);
    EXPECT_EQ(EditorTabRules::shortenMiddle(longer), u"abcdefghijklmnop...qrstuvwxyz12345"_s);
    EXPECT_EQ(EditorTabRules::shortenMiddle(longer).size(), 34);
    EXPECT_EQ(EditorTabRules::shortenMiddle(QString()), QString());

    // Emoji only: the cuts move off the middle of a pair; every pair stays whole.
    const QString emoji = u"a"_s + u"\U0001F600"_s.repeated(20);
    const QString shortened = EditorTabRules::shortenMiddle(emoji);
    // The label is 41 UTF-16 units. A head of 16 and a tail of 15 would both split a pair, so each
    // gives up one unit: 15 + 3 + 14 = 32.
    EXPECT_EQ(shortened,
              u"a"_s + u"\U0001F600"_s.repeated(7) + u"..."_s + u"\U0001F600"_s.repeated(7));
    for (qsizetype i = 0; i < shortened.size(); ++i) {
        if (shortened.at(i).isHighSurrogate()) {
            ASSERT_LT(i + 1, shortened.size());
            EXPECT_TRUE(shortened.at(i + 1).isLowSurrogate());
        }
    }
}

TEST(EditorTabRulesTest, TooltipsComeFromTheCallbackOrTheShortenedLabel)
{
    const QString exact = QString(34, u'a');
    const QString longer = QString(35, u'b');
    // An empty callback text differs from no callback text: it suppresses the tooltip, while
    // nullopt falls back to the label.
    const struct
    {
        const char *name;
        std::optional<QString> callback;
        QString label;
        std::optional<QString> expected;
    } cases[] = {
        {"the callback's text wins", u"Profile and workflow"_s, longer, u"Profile and workflow"_s},
        {"none, shortened: the full label", std::nullopt, longer, longer},
        {"none, whole: no tooltip", std::nullopt, exact, std::nullopt},
        {"empty text: none even when shortened", QString(), longer, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EditorTabRules::tooltip(c.callback, c.label), c.expected);
    }

    const QList<EditorTabItem> items = EditorTabRules::items(
        {u"planner"_s, u"memory"_s, u"memory"_s}, [](const QString &id) { return id; },
        [](const QString &) { return std::nullopt; });
    ASSERT_EQ(items.size(), 3);
    // The planner cannot be closed, and a repeated id still yields its own item.
    EXPECT_FALSE(items.at(0).closable);
    EXPECT_TRUE(items.at(1).closable);
    EXPECT_EQ(items.at(2).id, u"memory"_s);
}

TEST(EditorTabRulesTest, NeighboursWrapRound)
{
    const QStringList open{u"planner"_s, u"memory"_s, u"file:a.md"_s};
    EXPECT_EQ(EditorTabRules::neighbour(open, u"memory"_s, 1), u"file:a.md"_s);
    EXPECT_EQ(EditorTabRules::neighbour(open, u"file:a.md"_s, 1), u"planner"_s);
    EXPECT_EQ(EditorTabRules::neighbour(open, u"planner"_s, -1), u"file:a.md"_s);
    // An id that is not open steps as if from the planner at index 0, so +1 gives memory.
    EXPECT_EQ(EditorTabRules::neighbour(open, u"gone"_s, 1), u"memory"_s);
    EXPECT_EQ(EditorTabRules::neighbour({}, u"memory"_s, 1), u"planner"_s);
}

} // namespace
} // namespace tovrin
