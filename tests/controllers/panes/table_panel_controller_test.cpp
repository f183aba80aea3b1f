/*
 * Runs TablePanelController through loading, defining, syncing, editing and sorting a table stored
 * as a JSON definition plus a CSV rows file. Tests write those files with define, build a panel
 * with makePanel, and await settle before looking at rows or columns. Scripted prompts replace the
 * dialogs, so their answers must be set before the call that asks. Panels made by one fixture
 * share its prompts and its KeptEdits entry, which is how a draft passes from one panel to
 * another. Results are read from the panel's status, its model and the files.
 */
#include "controllers/panes/table_panel_controller.h"

#include "coro_test.h"
#include "models/timestamp.h"
#include "test_environment.h"

#include <gtest/gtest.h>

#include <deque>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

std::shared_ptr<Agent> makeTableAgent(const QString &id)
{
    return std::make_shared<Agent>(id, u"Agent "_s + id, Timestamp::fromMillisSinceEpoch(0, true));
}

// Plays both dialogs with answers chosen beforehand and records what was asked. An unset
// cellAnswer means the user cancelled, whereas an empty string is a real answer that clears the
// cell.
class AnsweringPrompts final : public ConfirmationPrompt, public TableCellPrompt
{
public:
    QCoro::Task<bool> confirm(ConfirmationRequest request) override
    {
        requests.push_back(request);
        co_return confirmAnswer;
    }
    QCoro::Task<std::optional<QString>> editCell(QString column, QString value) override
    {
        asked.append(column + u'=' + value);
        co_return cellAnswer;
    }

    bool confirmAnswer = true;
    std::optional<QString> cellAnswer;
    std::vector<ConfirmationRequest> requests;
    QStringList asked;
};

class TablePanelControllerTest : public test::TestEnvironment
{
protected:
    // The prompts object is passed twice because it fills both roles, confirmation and cell
    // editing. The rows are not awaited here, so a test calls settle next, or starts load itself
    // when timing matters.
    std::unique_ptr<TablePanelController> makePanel(const QString &table = u"t"_s, int refresh = 0)
    {
        auto panel = std::make_unique<TablePanelController>(prompts, prompts);
        panel->setInputs(agent, table, refresh, {}, kept);
        return panel;
    }
    static QCoro::Task<> settle(TablePanelController &panel) { co_await panel.load(); }
    // An empty csv leaves an existing rows file in place, so a test can replace the definition
    // alone.
    void define(const QByteArray &json, const QByteArray &csv = {})
    {
        putUnderAgents(u"a1/data/tables/t.json"_s, json);
        if (!csv.isEmpty()) {
            putUnderAgents(u"a1/data/tables/t.csv"_s, csv);
        }
    }
    // Gives the displayed text of one column in the panel's current row order, which lets tests
    // check sorting by comparing key lists.
    static QStringList column(const TablePanelController &panel, const QString &name)
    {
        QStringList values;
        for (const Json &row : panel.rows()) {
            values.append(TableRowsModel::cellText(row, name));
        }
        return values;
    }

    AnsweringPrompts prompts;
    std::shared_ptr<Agent> agent = makeTableAgent(u"a1"_s);
    std::shared_ptr<KeptEdits> kept = std::make_shared<KeptEdits>();
};

CORO_TEST_F(TablePanelControllerTest, KeyFieldNullEmptyOrBlankIsNotCreated)
{
    // The rows file holds a row in all three cases, so the empty result comes from the unusable
    // key and not from missing data.
    for (const QByteArray &key : {"null"_ba, "\"\""_ba, "\"   \""_ba}) {
        SCOPED_TRACE(key.toStdString());
        define(R"({"description": "d", "key_field": )" + key + R"(, "columns": ["a"]})",
               "a\r\n1\r\n");
        auto panel = makePanel();
        co_await settle(*panel);
        EXPECT_FALSE(panel->isCreated());
        EXPECT_TRUE(panel->rows().empty());
        EXPECT_TRUE(panel->columns().isEmpty());
    }
}

CORO_TEST_F(TablePanelControllerTest, SavingCreatesTableAndKeepsSubscriptions)
{
    auto panel = makePanel();
    co_await settle(*panel);
    // A table with no definition opens with a template that shows the expected fields.
    EXPECT_EQ(panel->editorText(), u"{\n  \"description\": null,\n  \"key_field\": null,\n"
                                   "  \"columns\": [],\n  \"subscribed_pages\": []\n}"_s);

    // The description has outer spaces to be trimmed, and one column name has a space and a
    // non-ASCII letter that must reach the CSV header intact.
    panel->setEditorText(
        uR"({"description": " Prices ", "key_field": "sym", "columns": ["price", "näme x"],)"
        uR"( "subscribed_pages": [{"page": "p"}]})"_s);
    EXPECT_TRUE(kept->isFilled());
    int saves = 0;
    panel->setOnDefinitionSaved([&] { ++saves; });
    co_await panel->saveDefinition();
    EXPECT_EQ(panel->status(), u"Saved."_s);
    // The explorer is told, and stops listing the table as a draft.
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(panel->isSaving());
    EXPECT_FALSE(kept->isFilled());
    EXPECT_TRUE(panel->isCreated());
    // The key column comes first although "columns" does not name it.
    EXPECT_EQ(panel->columns(), (QStringList{u"sym"_s, u"price"_s, u"näme x"_s}));
    const QString csv = readUnderAgents(u"a1/data/tables/t.csv"_s);
    EXPECT_TRUE(csv.startsWith(u"sym,price,näme x"_s)) << csv.toStdString();
    const QString stored = readUnderAgents(u"a1/data/tables/t.json"_s);
    EXPECT_TRUE(stored.contains(u"\"Prices\""_s)) << stored.toStdString();
    // Subscriptions typed into the editor are not stored. The search includes both quotes, so the
    // field name "subscribed_pages" cannot match it.
    EXPECT_FALSE(stored.contains(u"\"page\""_s)) << stored.toStdString();

    // "columns" left out or not a list keeps the stored ones.
    for (const QString &columns : {QString(), u", \"columns\": \"x\""_s}) {
        // The first pass adds nothing after key_field; the second adds a string where a list
        // belongs. Both saves succeed, and the stored columns exclude the key.
        panel->setEditorText(u"{\"description\": \"P\", \"key_field\": \"sym\""_s + columns + u'}');
        co_await panel->saveDefinition();
        EXPECT_EQ(panel->status(), u"Saved."_s);
        EXPECT_EQ(panel->definition()->columns, (QStringList{u"price"_s, u"näme x"_s}));
    }
}

CORO_TEST_F(TablePanelControllerTest, RefusedSavesKeepTextAndWriteNothing)
{
    auto panel = makePanel();
    co_await settle(*panel);
    int saves = 0;
    panel->setOnDefinitionSaved([&] { ++saves; });
    const struct
    {
        QString text;
        QString status;
    } cases[] = {
        {u"[1]"_s, u"Invalid JSON: Not a JSON object."_s},
        {u"{\"description\": \"   \", \"key_field\": \"k\"}"_s,
         u"Both \"description\" and \"key_field\" are required to create this table."_s},
        {u"{\"description\": \"d\"}"_s,
         u"Both \"description\" and \"key_field\" are required to create this table."_s},
    };
    // "[1]" parses but is no object, a description of blanks counts as missing, and the last case
    // has no key_field.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        panel->setEditorText(c.text);
        co_await panel->saveDefinition();
        EXPECT_EQ(panel->status(), c.status);
        EXPECT_EQ(panel->editorText(), c.text);
        EXPECT_FALSE(panel->isSaving());
    }
    panel->setEditorText(u"{nope"_s);
    co_await panel->saveDefinition();
    EXPECT_TRUE(panel->status().startsWith(u"Invalid JSON: "_s));
    // The prefix "Invalid JSON: " is 14 characters long, so a longer status proves that the
    // parser's own message follows it.
    EXPECT_GT(panel->status().size(), 14);
    // The helper reports an absent file as "<missing>", so no refused save created the definition.
    EXPECT_EQ(readUnderAgents(u"a1/data/tables/t.json"_s), u"<missing>"_s);
    EXPECT_EQ(saves, 0);
}

CORO_TEST_F(TablePanelControllerTest, SyncDropsStrayColumnsAfterConfirmation)
{
    // The schema amounts to k and a, which makes x and y the stray columns.
    define(R"({"description": "d", "key_field": "k", "columns": ["a"]})", "k,a,x,y\r\n1,2,3,4\r\n");
    auto panel = makePanel();
    co_await settle(*panel);
    prompts.confirmAnswer = false;
    co_await panel->pruneColumns();
    EXPECT_EQ(prompts.requests.size(), 1u);
    EXPECT_EQ(prompts.requests.at(0).title, u"Sync columns to schema?"_s);
    EXPECT_EQ(prompts.requests.at(0).confirmLabel, u"Sync"_s);
    EXPECT_TRUE(prompts.requests.at(0).filled);
    // Declining leaves all four columns, strays included.
    EXPECT_EQ(panel->columns().size(), 4);

    prompts.confirmAnswer = true;
    co_await panel->pruneColumns();
    EXPECT_EQ(panel->status(), u"Removed stray column(s): x, y."_s);
    EXPECT_EQ(panel->columns(), (QStringList{u"k"_s, u"a"_s}));
    co_await panel->pruneColumns();
    EXPECT_EQ(panel->status(),
              u"No stray columns \u2014 CSV already matches the declared schema."_s);

    // Only the definition changes here: its key is now blank, while the rows file stays.
    define(R"({"description": "d", "key_field": " ", "columns": ["a"]})");
    // Taken before the call, to show that a failed sync does not replace the editor text.
    const QString text = panel->editorText();
    co_await panel->pruneColumns();
    EXPECT_EQ(panel->status(), u"Sync failed: Table \"t\" has no key field yet."_s);
    EXPECT_EQ(panel->editorText(), text);
    EXPECT_FALSE(panel->isSyncing());
}

CORO_TEST_F(TablePanelControllerTest, CellEditsWriteByKey)
{
    // The second row's quoted cell holds a comma, doubled quotes and a line feed, and reads back
    // as q,"z", a line break and w. The key 007 is shown as 7, so edits to that row must still
    // find the stored 007.
    define(R"({"description": "d", "key_field": "k", "columns": ["a", "b"]})",
           "k,a,b\r\n007,x,y\r\n2,\"q,\"\"z\"\"\nw\",\r\n");
    auto panel = makePanel();
    co_await settle(*panel);
    EXPECT_EQ(column(*panel, u"k"_s), (QStringList{u"7"_s, u"2"_s}));
    EXPECT_EQ(column(*panel, u"a"_s), (QStringList{u"x"_s, u"q,\"z\"\nw"_s}));

    // Cancelled: nothing asked of the table.
    co_await panel->editCell(0, 1);
    // The arguments are row and column, so (0, 1) is column a of the first row. The prompt was
    // given the current value x, and its unset answer ended the edit.
    EXPECT_EQ(prompts.asked, QStringList{u"a=x"_s});

    // Another cell of the 007 row updates that row.
    prompts.cellAnswer = u"new"_s;
    co_await panel->editCell(0, 1);
    // Still two rows: the edit matched 7 to the stored 007. A mismatch would have added a third
    // row.
    EXPECT_EQ(panel->rows().size(), 2u);
    EXPECT_EQ(column(*panel, u"a"_s).first(), u"new"_s);

    // An empty answer stores an empty cell.
    prompts.cellAnswer = u""_s;
    co_await panel->editCell(0, 2);
    EXPECT_EQ(column(*panel, u"b"_s).first(), QString());

    // A new key adds a row.
    prompts.cellAnswer = u"9"_s;
    // Column 0 is the key. Answering 9 for the row with key 2 does not rename that row; the table
    // grows from two rows to three.
    co_await panel->editCell(1, 0);
    EXPECT_EQ(panel->rows().size(), 3u);
    // Splitting at CR LF keeps the quoted cell in one piece, since the break inside it was written
    // as a lone line feed.
    const QStringList lines = readUnderAgents(u"a1/data/tables/t.csv"_s).split(u"\r\n"_s);
    EXPECT_EQ(lines.filter(u"new"_s).size(), 1);
}

CORO_TEST_F(TablePanelControllerTest, FailuresReportAndKeepEditorText)
{
    define(R"({"description": "d", "key_field": "k", "columns": ["a"]})", "k,a\r\n1,x\r\n");
    auto panel = makePanel();
    co_await settle(*panel);
    // This draft is not valid JSON, so losing it to a reload would be plain to see.
    panel->setEditorText(u"{draft"_s);
    // A folder where the rows file belongs blocks both reading and writing it.
    QFile::remove(underAgents(u"a1/data/tables/t.csv"_s));
    // The file has to be removed first, because mkpath cannot create a folder where a file exists.
    QDir().mkpath(underAgents(u"a1/data/tables/t.csv"_s));
    prompts.cellAnswer = u"v"_s;
    co_await panel->editCell(0, 1);
    EXPECT_TRUE(panel->status().startsWith(u"Edit failed: "_s)) << panel->status().toStdString();
    co_await panel->load();
    EXPECT_TRUE(panel->status().startsWith(u"Load failed: "_s)) << panel->status().toStdString();
    EXPECT_FALSE(panel->isLoading());
    EXPECT_EQ(panel->editorText(), u"{draft"_s);
    // The row from the first load stays on show after the failed one.
    EXPECT_EQ(panel->rows().size(), 1u);
}

CORO_TEST_F(TablePanelControllerTest, SortsNumbersAsNumbersAndSurvivesReloads)
{
    define(R"({"description": "d", "key_field": "k", "columns": ["v"]})",
           "k,v\r\n1,10\r\n2,9\r\n3,a\r\n4,B\r\n5,\r\n");
    auto panel = makePanel();
    co_await settle(*panel);
    panel->sortBy(u"v"_s);
    // Ascending order of v is empty, 9, 10, B, a. Comparing as text would put 10 before 9, and
    // capitals come before small letters.
    EXPECT_EQ(column(*panel, u"k"_s), (QStringList{u"5"_s, u"2"_s, u"1"_s, u"4"_s, u"3"_s}));
    EXPECT_EQ(panel->model().headerData(1, Qt::Horizontal).toString(), u"v \u2191"_s);
    panel->sortBy(u"v"_s);
    EXPECT_FALSE(panel->sortAscending());
    EXPECT_EQ(panel->model().headerData(1, Qt::Horizontal).toString(), u"v \u2193"_s);
    co_await panel->load();
    // The reload reads the file in its own order, so the exact reverse of the first list shows
    // that the descending sort was applied again.
    EXPECT_EQ(column(*panel, u"k"_s), (QStringList{u"3"_s, u"4"_s, u"1"_s, u"2"_s, u"5"_s}));
    // Picking another column starts ascending again and takes the arrow off the v header.
    panel->sortBy(u"k"_s);
    EXPECT_TRUE(panel->sortAscending());
    EXPECT_EQ(panel->model().headerData(1, Qt::Horizontal).toString(), u"v"_s);

    // A comparison without a consistent order still stays within the rows.
    std::vector<Json> rows;
    for (int i = 0; i < 1000; ++i) {
        Json row = Json::object();
        // As numbers 9 comes before 10, but as text 10 comes before 10x and 10x before 9. The
        // three values form a circle, which breaks the ordering std::sort requires and could send
        // it outside the range.
        row["v"] = i % 3 == 0 ? Json(9) : i % 3 == 1 ? Json(10) : Json("10x");
        rows.push_back(row);
    }
    for (bool ascending : {true, false}) {
        std::vector<Json> sorted = rows;
        TablePanelController::applySort(sorted, u"v"_s, ascending);
        // With no consistent order to expect, the row count is what can be checked.
        EXPECT_EQ(sorted.size(), rows.size());
    }
}

CORO_TEST_F(TablePanelControllerTest, LateLoadsAndKeptEdits)
{
    define(R"({"description": "d", "key_field": "k", "columns": ["a"]})", "k,a\r\n1,x\r\n");
    putUnderAgents(u"a2/data/tables/u.json"_s,
                   R"({"description": "e", "key_field": "z", "columns": []})"_ba);
    auto panel = makePanel();
    // A switch while the first load is in flight: only the second table's data shows.
    auto first = panel->load();
    // QCoro tasks start running when called, so the first load began with the old inputs. It is
    // awaited after the switch so that its late result has a chance to do harm.
    panel->setInputs(makeTableAgent(u"a2"_s), u"u"_s, 0, {}, kept);
    co_await std::move(first);
    co_await settle(*panel);
    EXPECT_EQ(panel->tableName(), u"u"_s);
    // Table u declares no columns, which leaves its key z alone.
    EXPECT_EQ(panel->columns(), QStringList{u"z"_s});

    // Kept text shows on load; a new refresh counter discards it; widths live for the pane.
    panel->setColumnWidth(u"z"_s, 5);
    // Widths are clamped to 60 through 800: 5 becomes 60 here, and 5000 is seen as 800 after a
    // later load.
    EXPECT_EQ(panel->columnWidth(u"z"_s), 60);
    panel->setColumnWidth(u"z"_s, 5000);
    // Filled directly, as if another panel had left a draft in the shared entry.
    kept->keep({u"{kept"_s});
    auto other = makePanel();
    co_await settle(*other);
    EXPECT_EQ(other->editorText(), u"{kept"_s);
    // The refresh counter goes from 0 to 1 for the same table, which drops the draft and shows the
    // stored definition.
    other->setInputs(agent, u"t"_s, 1, {}, kept);
    co_await settle(*other);
    EXPECT_FALSE(kept->isFilled());
    EXPECT_TRUE(other->editorText().startsWith(u"{\n  \"description\": \"d\""_s));
    co_await settle(*panel);
    EXPECT_EQ(panel->columnWidth(u"z"_s), 800);
    panel->setEditorHeight(20);
    // The editor height has its own limits, 100 and 640.
    EXPECT_EQ(panel->editorHeight(), 100);
    panel->setEditorHeight(2000);
    EXPECT_EQ(panel->editorHeight(), 640);
}

} // namespace
} // namespace tovrin
