/*
 * Pins down how editor tab ids, plain strings such as "planner", "file:a.md" or
 * "page::123::Sales", are built, parsed, ordered and shown. The rules are called as static
 * functions on values, so the cases share no state and may run in any order. Parsers answer with
 * an optional, which keeps a wrong kind of id (nullopt) apart from a right kind with an empty
 * name. The list functions take the open ids and return a new list or id, with "planner" as the
 * fixed first tab and the fallback.
 */
#include "controllers/home/editor_tab_rules.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

// The stored selection may name a tab that is no longer open, or nothing at all. The result is
// "planner" even for an empty list, so callers get a usable id without checking first.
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
    // Exactly 34 UTF-16 units is the longest label returned unchanged; one more unit triggers the
    // cut.
    const QString exact = QString(34, u'a');
    EXPECT_EQ(EditorTabRules::shortenMiddle(exact), exact);
    // Worked example: 16 + 4 + 15 = 35 units. The result keeps the first 16 and the last 15 and
    // puts three dots between them, 16 + 3 + 15 = 34, so just the four X units vanish.
    const QString longer = u"abcdefghijklmnop"_s + u"XXXX"_s + u"qrstuvwxyz12345"_s; // 35
    ASSERT_EQ(longer.size(), 35);
    EXPECT_EQ(EditorTabRules::shortenMiddle(longer), u"abcdefghijklmnop...qrstuvwxyz12345"_s);
    EXPECT_EQ(EditorTabRules::shortenMiddle(longer).size(), 34);
    EXPECT_EQ(EditorTabRules::shortenMiddle(QString()), QString());

    // Emoji only: the cuts move off the middle of a pair; every pair stays whole.
    const QString emoji = u"a"_s + u"\U0001F600"_s.repeated(20);
    // The label has 1 + 20 * 2 = 41 units. A head of 16 would end inside the eighth pair, so it
    // shrinks to 15; a tail of 15 would start on a low surrogate, so it shrinks to 14. Each side
    // keeps 7 emoji and the result is 32 units, below the limit.
    const QString shortened = EditorTabRules::shortenMiddle(emoji);
    EXPECT_EQ(shortened,
              u"a"_s + u"\U0001F600"_s.repeated(7) + u"..."_s + u"\U0001F600"_s.repeated(7));
    for (qsizetype i = 0; i < shortened.size(); ++i) {
        if (shortened.at(i).isHighSurrogate()) {
            // Must be a fatal assertion: a high surrogate in last place would otherwise make the
            // next line read past the end of the string.
            ASSERT_LT(i + 1, shortened.size());
            EXPECT_TRUE(shortened.at(i + 1).isLowSurrogate());
        }
    }
}

TEST(EditorTabRulesTest, TooltipsComeFromTheCallbackOrTheShortenedLabel)
{
    const QString exact = QString(34, u'a');
    const QString longer = QString(35, u'b');
    const struct
    {
        const char *name;
        // Nullopt and an empty string mean different things here: nullopt falls back to the full
        // label if that was shortened, while an empty string suppresses the tooltip altogether.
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

    // Ids pass through one to one and in order, so the repeated "memory" yields two items;
    // removing duplicates is not done at this step. The two callbacks supply the label and the
    // optional tooltip.
    const QList<EditorTabItem> items = EditorTabRules::items(
        {u"planner"_s, u"memory"_s, u"memory"_s}, [](const QString &id) { return id; },
        [](const QString &) { return std::nullopt; });
    ASSERT_EQ(items.size(), 3);
    // The planner item must not offer a close button, which matches withTabClosed refusing to
    // remove that id.
    EXPECT_FALSE(items.at(0).closable);
    EXPECT_TRUE(items.at(1).closable);
    EXPECT_EQ(items.at(2).id, u"memory"_s);
}

TEST(EditorTabRulesTest, NeighboursWrapRound)
{
    const QStringList open{u"planner"_s, u"memory"_s, u"file:a.md"_s};
    EXPECT_EQ(EditorTabRules::neighbour(open, u"memory"_s, 1), u"file:a.md"_s);
    EXPECT_EQ(EditorTabRules::neighbour(open, u"file:a.md"_s, 1), u"planner"_s);
    // Stepping back from index 0 must wrap to index 2. A bare remainder of -1 by 3 is -1 in C++,
    // so the negative step needs care.
    EXPECT_EQ(EditorTabRules::neighbour(open, u"planner"_s, -1), u"file:a.md"_s);
    // An id that isn't open counts as the planner at index 0, so a step of 1 gives index 1,
    // "memory". Using the -1 of a failed search directly would land on index 0 instead.
    EXPECT_EQ(EditorTabRules::neighbour(open, u"gone"_s, 1), u"memory"_s);
    EXPECT_EQ(EditorTabRules::neighbour({}, u"memory"_s, 1), u"planner"_s);
}

TEST(EditorTabRulesTest, OpeningAndClosingKeepThePlannerFirst)
{
    const QStringList open{u"planner"_s, u"memory"_s, u"file:a.md"_s};
    // An open id is not added again and the order stays.
    EXPECT_EQ(EditorTabRules::withTabOpened(open, u"memory"_s), open);
    EXPECT_EQ(EditorTabRules::withTabOpened(open, u"usage"_s),
              (QStringList{u"planner"_s, u"memory"_s, u"file:a.md"_s, u"usage"_s}));
    // Opening moves a misplaced or missing planner to the front; an empty id is a tab too.
    EXPECT_EQ(EditorTabRules::withTabOpened({u"memory"_s, u"planner"_s}, QString()),
              (QStringList{u"planner"_s, u"memory"_s, QString()}));
    EXPECT_EQ(EditorTabRules::withTabOpened({}, u"planner"_s), QStringList{u"planner"_s});

    EXPECT_EQ(EditorTabRules::withTabClosed(open, u"memory"_s),
              (QStringList{u"planner"_s, u"file:a.md"_s}));
    // Closing the planner is a no-op, not an error.
    EXPECT_EQ(EditorTabRules::withTabClosed(open, u"planner"_s), open);
    // Even when nothing is removed, the returned list is put in order with the planner first, so a
    // close request can still change the list.
    EXPECT_EQ(EditorTabRules::withTabClosed({u"memory"_s, u"planner"_s}, u"not-open"_s),
              (QStringList{u"planner"_s, u"memory"_s}));
}

// Outer whitespace is trimmed before the path is classified. A leading "./" is ignored when
// looking for "files/", yet stays in the id of other paths: "./logs/x.log" becomes
// "workspace:./logs/x.log". The folder match is case-sensitive, and a blank path gives no tab.
TEST(EditorTabRulesTest, WorkspacePathsOpenFileOrWorkspaceTabs)
{
    const struct
    {
        QString path;
        std::optional<QString> tab;
    } cases[] = {
        {u"  ./files/report.md \t"_s, u"file:report.md"_s},
        {u"files/sub/a.txt"_s, u"file:sub/a.txt"_s},
        {u" logs/run.log "_s, u"workspace:logs/run.log"_s},
        {u"./logs/x.log"_s, u"workspace:./logs/x.log"_s},
        {u"Files/a.txt"_s, u"workspace:Files/a.txt"_s},
        {u"   "_s, std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(EditorTabRules::tabForWorkspacePath(c.path), c.tab);
    }
}

// The path is normalised before matching: backslashes count as slashes, outer spaces go, and a
// single leading "./" is dropped, so "././data" fails. The folder is case-sensitive but the
// ".json" ending is not, and the file must sit directly in the folder.
TEST(EditorTabRulesTest, TableAndScalarNamesFollowTheirPathRule)
{
    const struct
    {
        QString id;
        std::optional<QString> table;
        std::optional<QString> scalar;
    } cases[] = {
        {uR"(workspace:.\data\tables\Orders.JSON)"_s, u"Orders"_s, std::nullopt},
        {u"workspace:  data/tables/a.b.json "_s, u"a.b"_s, std::nullopt},
        {u"workspace:data/scalars/kpi.json"_s, std::nullopt, u"kpi"_s},
        {u"workspace:data/tables/sub/x.json"_s, std::nullopt, std::nullopt},
        {u"workspace:Data/tables/x.json"_s, std::nullopt, std::nullopt},
        {u"workspace:data/tables/x.jsonl"_s, std::nullopt, std::nullopt},
        {u"workspace:data/tables/.json"_s, QString(), std::nullopt},
        {u"workspace:data/tables/"_s, std::nullopt, std::nullopt},
        {u"workspace:././data/tables/x.json"_s, std::nullopt, std::nullopt},
        {u"file:data/tables/x.json"_s, std::nullopt, std::nullopt},
        {u"workspace:"_s, std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        EXPECT_EQ(EditorTabRules::tableNameFromTab(c.id), c.table);
        EXPECT_EQ(EditorTabRules::scalarNameFromTab(c.id), c.scalar);
        // The test is whether a name exists, not whether it has text:
        // "workspace:data/tables/.json" gives an empty name and still counts as a table tab.
        EXPECT_EQ(EditorTabRules::isTableWorkspaceTab(c.id), c.table.has_value());
        EXPECT_EQ(EditorTabRules::isScalarWorkspaceTab(c.id), c.scalar.has_value());
    }
}

TEST(EditorTabRulesTest, IdsAreBuiltAndReadByKind)
{
    EXPECT_EQ(EditorTabRules::fileTabId(u"a.md"_s), u"file:a.md"_s);
    EXPECT_EQ(EditorTabRules::workspaceTabId(u"logs/x.log"_s), u"workspace:logs/x.log"_s);
    EXPECT_EQ(EditorTabRules::skillTabId(u"write.md"_s), u"skill:write.md"_s);

    // Everything after the prefix is returned untouched, spaces included; trimming belongs to the
    // table and scalar matching.
    EXPECT_EQ(EditorTabRules::fileNameFromTab(u"file: a.md"_s), u" a.md"_s);
    EXPECT_EQ(EditorTabRules::fileNameFromTab(u"file:"_s), QString());
    EXPECT_EQ(EditorTabRules::fileNameFromTab(u"workspace:a.md"_s), std::nullopt);
    EXPECT_EQ(EditorTabRules::workspacePathFromTab(u"workspace: x "_s), u" x "_s);
    EXPECT_EQ(EditorTabRules::workspacePathFromTab(u"skill:x"_s), std::nullopt);
    EXPECT_EQ(EditorTabRules::skillNameFromTab(u"skill:write.md"_s), u"write.md"_s);
    EXPECT_EQ(EditorTabRules::skillNameFromTab(u"Skill:write.md"_s), std::nullopt);
    EXPECT_TRUE(EditorTabRules::isFileTab(u"file:"_s));
    EXPECT_FALSE(EditorTabRules::isWorkspaceTab(u"workspace"_s));
    EXPECT_TRUE(EditorTabRules::isSkillTab(u"skill:"_s));
    // The prefix needs both colons, and it alone decides the kind. "page::" is therefore a page
    // tab although pageDataFromTab finds no data in it.
    EXPECT_TRUE(EditorTabRules::isPageTab(u"page::"_s));
    EXPECT_FALSE(EditorTabRules::isPageTab(u"page:x"_s));

    using Page = EditorTabPage;
    EXPECT_EQ(EditorTabRules::pageDataFromTab(u"page::123::Sales"_s), (Page{u"123"_s, u"Sales"_s}));
    // The first "::" after the prefix ends the id, and later ones stay in the title, so a title
    // may contain the separator but an id can't.
    EXPECT_EQ(EditorTabRules::pageDataFromTab(u"page::a::b::c"_s), (Page{u"a"_s, u"b::c"_s}));
    EXPECT_EQ(EditorTabRules::pageDataFromTab(u"page::::x"_s), (Page{QString(), u"x"_s}));
    EXPECT_EQ(EditorTabRules::pageDataFromTab(u"page::123"_s), std::nullopt);
    EXPECT_EQ(EditorTabRules::pageDataFromTab(u"page::"_s), std::nullopt);
    EXPECT_EQ(EditorTabRules::pageDataFromTab(u"file:page::a::b"_s), std::nullopt);
}

// More specific rules have to win: a table or scalar path shows its bare name, while other
// workspace paths show the path as written and take their icon from the ending. A page id without
// a title falls back to "page". Unknown ids, including "Planner" with a capital, show themselves
// with the plain file icon.
TEST(EditorTabRulesTest, LabelsAndIconsFollowTheTable)
{
    using Icon = EditorTabIcon;
    const struct
    {
        QString id;
        QString label;
        EditorTabIcon icon;
    } cases[] = {
        {u"page::123::Sales"_s, u"Sales"_s, Icon::article},
        {u"page::123"_s, u"page"_s, Icon::article},
        {u"page::"_s, u"page"_s, Icon::article},
        {u"file:report.md"_s, u"report.md"_s, Icon::plainFile},
        {u"file:"_s, QString(), Icon::plainFile},
        {u"file:data.json"_s, u"data.json"_s, Icon::plainFile},
        {uR"(workspace:.\data\tables\Orders.JSON)"_s, u"Orders"_s, Icon::tableChart},
        {u"workspace:data/scalars/kpi.json"_s, u"kpi"_s, Icon::dataObject},
        {u"workspace:data/scalars/kpi.JSON "_s, u"kpi"_s, Icon::dataObject},
        {u"workspace:data/tables/sub/x.json"_s, u"data/tables/sub/x.json"_s, Icon::dataObject},
        {u"workspace:logs/run.log"_s, u"logs/run.log"_s, Icon::longReceipt},
        {u"workspace:./memory/events.JSONL"_s, u"./memory/events.JSONL"_s, Icon::longReceipt},
        {u"workspace: notes.md "_s, u" notes.md "_s, Icon::plainFile},
        {u"workspace:"_s, QString(), Icon::plainFile},
        {u"skill:write.md"_s, u"write.md"_s, Icon::document},
        {u"instructions"_s, u"agent_profile.md"_s, Icon::document},
        {u"scheduling"_s, u"schedule.json"_s, Icon::settingsSparkles},
        {u"executions"_s, u"executions.log"_s, Icon::history},
        {u"incoming_work"_s, u"incoming.queue"_s, Icon::inbox},
        {u"activity"_s, u"activity.log"_s, Icon::longReceipt},
        {u"usage"_s, u"usage.log"_s, Icon::coin},
        {u"artifacts"_s, u"artifacts"_s, Icon::inventoryBox},
        {u"memory"_s, u"memory"_s, Icon::document},
        {u"planner"_s, u"agent_workflow.md"_s, Icon::assignment},
        {u"Planner"_s, u"Planner"_s, Icon::plainFile},
        {QString(), QString(), Icon::plainFile},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        EXPECT_EQ(EditorTabRules::tabLabel(c.id), c.label);
        EXPECT_EQ(EditorTabRules::tabIcon(c.id), c.icon);
        // Among these ids just "instructions" has a tooltip, so the expected value is computed
        // instead of taking a column.
        EXPECT_EQ(EditorTabRules::tabTooltip(c.id).has_value(), c.id == u"instructions"_s);
    }

    // A missing tooltip becomes an empty string, which splits into one line, so the count below
    // fails cleanly and stops the test before the indexed reads.
    const QString tooltip = EditorTabRules::tabTooltip(u"instructions"_s).value_or(QString());
    const QStringList lines = tooltip.split(u'\n');
    ASSERT_EQ(lines.size(), 13);
    EXPECT_EQ(lines.at(0), u"Agent Profile vs Agent Workflow"_s);
    EXPECT_EQ(lines.at(1), u"Use this file for the agent's standing behavior across runs:"_s);
    EXPECT_EQ(lines.at(5), u"- tool-use preferences"_s);
    EXPECT_EQ(lines.at(6), QString());
    EXPECT_EQ(lines.at(7), u"Use agent_workflow.md for the workflow:"_s);
    EXPECT_EQ(lines.at(10), u"- recurring job-specific actions"_s);
    EXPECT_EQ(lines.at(11), QString());
    EXPECT_EQ(lines.at(12), u"In short: keep long-lived behavior here, and keep task sequence in "
                            u"agent_workflow.md."_s);
}

} // namespace
} // namespace tovrin
