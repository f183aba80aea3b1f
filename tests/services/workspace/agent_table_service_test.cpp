/*
 * Checks AgentTableService, which keeps a table as a JSON definition and a CSV rows file of the
 * same name. createTable writes only a definition with placeholder columns; defineTable sets the
 * key field and, once there is one, creates or extends the rows file. publishToTable then adds or
 * replaces rows by key, and queryTable, readTableRows, updateCell and pruneColumnsToSchema work on
 * those rows. The order matters: without a key field, publishing and querying are refused. The
 * tests compare both files as exact text, so column order, quoting and line ends are part of what
 * is fixed here.
 */
#include "services/workspace/agent_table_service.h"

#include "coro_test.h"
#include "models/file_io.h"
#include "test_environment.h"

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

using test::errorOf;

const QString kTableAgent = u"a1"_s;

// The helpers work on one agent, and publish, publishError and query always use the table "t", so
// a test has to define it first unless it wants the refusal.
class AgentTableServiceTest : public test::TestEnvironment
{
protected:
    static AgentTableService &tables() { return AgentTableService::instance(); }

    QString tablesFolder() const { return agentsRoot() + u"/a1/data/tables"_s; }
    QString definitionPath(const QString &name) const
    {
        return tablesFolder() + u"/"_s + name + u".json"_s;
    }
    QString rowsPath(const QString &name) const
    {
        return tablesFolder() + u"/"_s + name + u".csv"_s;
    }
    // Decodes without a strict check and turns a missing file into a marker text, so tests can
    // compare the absence of a file like any content.
    QString read(const QString &path) const
    {
        return FileIo::exists(path) ? QString::fromUtf8(FileIo::readBytes(path)) : u"<missing>"_s;
    }
    QString definition(const QString &name) const { return read(definitionPath(name)); }
    QString rowsFile(const QString &name) const { return read(rowsPath(name)); }

    // A table "t" keyed "id" with the declared columns ["amount"].
    void defineAmounts()
    {
        QCoro::waitFor(tables().defineTable(kTableAgent, u"t"_s, QStringList{u"amount"_s},
                                            u"Amounts"_s, u"id"_s));
    }
    void publish(const char *rowsJson, std::optional<QString> asOf = std::nullopt)
    {
        QCoro::waitFor(tables().publishToTable(kTableAgent, u"t"_s, rowsOf(rowsJson), asOf));
    }
    QString publishError(const char *rowsJson, std::optional<QString> asOf = std::nullopt)
    {
        return errorOf(tables().publishToTable(kTableAgent, u"t"_s, rowsOf(rowsJson), asOf));
    }
    // Column and key stay unset unless they are given, because the tests tell an absent argument
    // from a blank one.
    Json query(const QString &op, std::optional<QString> column = std::nullopt,
               std::optional<QString> key = std::nullopt)
    {
        return QCoro::waitFor(tables().queryTable(kTableAgent, u"t"_s, op, column, key));
    }

    static std::vector<Json> rowsOf(const char *json)
    {
        // The array needs a name: both iterators must come from the same object, and it has to
        // live until the rows are copied.
        const Json array = Json::parse(json);
        return std::vector<Json>(array.begin(), array.end());
    }
    static QString failure(const QString &message) { return u"Exception: "_s + message; }
};

TEST_F(AgentTableServiceTest, CreatesATableOnceWithoutRowsFile)
{
    QCoro::waitFor(tables().createTable(kTableAgent, u" sales "_s));
    // A new table gets two placeholder columns and no key field, under a name trimmed of its
    // blanks.
    EXPECT_EQ(
        definition(u"sales"_s),
        uR"({"description":null,"key_field":null,"columns":["column_a","column_b"],"subscribed_pages":[]})"_s);
    // The rows file has to wait for the key field, which supplies its first column.
    EXPECT_EQ(rowsFile(u"sales"_s), u"<missing>"_s);
    EXPECT_EQ(errorOf(tables().createTable(kTableAgent, u"sales"_s)),
              failure(u"Table \"sales\" already exists."_s));

    const auto table = QCoro::waitFor(tables().getTable(kTableAgent, u"sales"_s));
    ASSERT_TRUE(table.has_value());
    // The table exists on disk, but it counts as created only once it has a key field.
    EXPECT_FALSE(table->isCreated());
    EXPECT_EQ(table->columns, (QStringList{u"column_a"_s, u"column_b"_s}));
}

TEST_F(AgentTableServiceTest, EveryOperationChecksTheName)
{
    // Blank names get a message of their own. The accented letter is refused, so "letters" means
    // the plain Latin ones, and "../x" is stopped by the same rule.
    const struct
    {
        QString name;
        QString message;
    } cases[] = {
        {u""_s, u"Table name must not be empty."_s},
        {u"  "_s, u"Table name must not be empty."_s},
        {u"my table"_s,
         u"Table name \"my table\" is invalid — use only letters, numbers, \"_\", and \"-\"."_s},
        {u"../x"_s,
         u"Table name \"../x\" is invalid — use only letters, numbers, \"_\", and \"-\"."_s},
        {u"caf\u00e9"_s,
         u"Table name \"caf\u00e9\" is invalid — use only letters, numbers, \"_\", and \"-\"."_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString expected = failure(c.message);
        EXPECT_EQ(errorOf(tables().createTable(kTableAgent, c.name)), expected);
        // The other arguments are acceptable in themselves, so the name is what these calls fail
        // on.
        EXPECT_EQ(errorOf(tables().defineTable(kTableAgent, c.name, {}, u"d"_s, u"id"_s)),
                  expected);
        EXPECT_EQ(errorOf(tables().publishToTable(kTableAgent, c.name, rowsOf(R"([{"id":1}])"))),
                  expected);
        EXPECT_EQ(errorOf(tables().queryTable(kTableAgent, c.name, u"list"_s)), expected);
        EXPECT_EQ(errorOf(tables().readTableRows(kTableAgent, c.name)), expected);
        EXPECT_EQ(errorOf(tables().updateCell(kTableAgent, c.name, u"1"_s, u"a"_s, u"b"_s)),
                  expected);
        EXPECT_EQ(errorOf(tables().pruneColumnsToSchema(kTableAgent, c.name)), expected);
        EXPECT_EQ(errorOf(tables().deleteTable(kTableAgent, c.name)), expected);
    }
    // The check comes before anything is written: not even the folder for tables was created.
    EXPECT_FALSE(FileIo::exists(tablesFolder()));
}

TEST_F(AgentTableServiceTest, DefiningCreatesTheRowsFileAndExtendsItsHeaderOnly)
{
    QCoro::waitFor(tables().createTable(kTableAgent, u"t"_s));
    QCoro::waitFor(tables().defineTable(
        kTableAgent, u"t"_s, QStringList{u"name"_s, u"id"_s, u"amount"_s}, u"People"_s, u" id "_s));
    EXPECT_EQ(
        definition(u"t"_s),
        uR"({"description":"People","key_field":"id","columns":["name","id","amount"],"subscribed_pages":[]})"_s);
    // The key leads the header although it is declared second; the remaining columns keep their
    // declared order.
    EXPECT_EQ(rowsFile(u"t"_s), u"id,name,amount"_s);

    publish(R"([{"id": 1, "name": "Ann", "amount": 5}])");
    // An empty key field keeps the stored "id". The new column goes to the end of the header, and
    // Ann's row gets an empty cell for it.
    QCoro::waitFor(tables().defineTable(
        kTableAgent, u"t"_s, QStringList{u"name"_s, u"amount"_s, u"note"_s}, u"People"_s, u""_s));
    EXPECT_EQ(rowsFile(u"t"_s), u"id,name,amount,note\r\n1,Ann,5,"_s);
    EXPECT_EQ(
        definition(u"t"_s),
        uR"({"description":"People","key_field":"id","columns":["name","amount","note"],"subscribed_pages":[]})"_s);

    // Nothing to add: the file is left as it is (its LF line ends would not survive a rewrite).
    FileIo::writeTextAtomic(rowsPath(u"t"_s), u"id,name,amount,note\n1,Ann,5,"_s);
    // Compare this with the call above, which had a column to add and rewrote the file.
    QCoro::waitFor(tables().defineTable(
        kTableAgent, u"t"_s, QStringList{u"name"_s, u"amount"_s, u"note"_s}, u"People"_s, u"id"_s));
    // A changed key field or no columns at all leave the rows file alone as well.
    QCoro::waitFor(
        tables().defineTable(kTableAgent, u"t"_s, std::nullopt, u"Renamed"_s, u"name"_s));
    // The header still starts with "id" although the key field is now "name": existing columns are
    // not rearranged.
    EXPECT_EQ(rowsFile(u"t"_s), u"id,name,amount,note\n1,Ann,5,"_s);
    EXPECT_EQ(
        definition(u"t"_s),
        uR"({"description":"Renamed","key_field":"name","columns":["name","amount","note"],"subscribed_pages":[]})"_s);
}

TEST_F(AgentTableServiceTest, DefiningCarriesSubscriptionsAndDropsOtherKeys)
{
    // The file has several oddities at once: an unknown key, columns that are not a list, a blank
    // key field and a subscription that is no object. Only the subscriptions are carried over as
    // they are; the rest is dropped or replaced by defaults.
    FileIo::writeTextAtomic(
        definitionPath(u"t"_s),
        uR"({"extra":1,"columns":"not a list","subscribed_pages":[{"page":"p"},3],"key_field":"  "})"_s);
    QCoro::waitFor(tables().defineTable(kTableAgent, u"t"_s, std::nullopt, u"d"_s, u""_s));
    EXPECT_EQ(
        definition(u"t"_s),
        uR"({"description":"d","key_field":null,"columns":["column_a","column_b"],"subscribed_pages":[{"page":"p"},3]})"_s);
    // A blank stored key and an empty new one leave the table without a key field, so there is
    // still no rows file.
    EXPECT_EQ(rowsFile(u"t"_s), u"<missing>"_s);

    // An unreadable definition counts as empty.
    FileIo::writeTextAtomic(definitionPath(u"u"_s), u"{broken"_s);
    // The repeated "v" stays in the definition but appears once in the header, and the key moves
    // to the front.
    QCoro::waitFor(tables().defineTable(kTableAgent, u"u"_s, QStringList{u"v"_s, u"v"_s, u"k"_s},
                                        u"d"_s, u"k"_s));
    EXPECT_EQ(
        definition(u"u"_s),
        uR"({"description":"d","key_field":"k","columns":["v","v","k"],"subscribed_pages":[]})"_s);
    EXPECT_EQ(rowsFile(u"u"_s), u"k,v"_s);
}

TEST_F(AgentTableServiceTest, PublishesByKeyAndRefusesFieldsOutsideTheSchema)
{
    defineAmounts();
    publish(R"([{"id": 7, "amount": 3}])");
    EXPECT_EQ(rowsFile(u"t"_s), u"id,amount\r\n7,3"_s);

    const QString before = rowsFile(u"t"_s);
    // The message names a field once even if several rows have it, in order of first appearance.
    // "published_by" is a system column and is not reported, although the table does not declare
    // it.
    EXPECT_EQ(
        publishError(
            R"([{"id": "7.0", "note": "x", "published_by": "a1", "more": 1}, {"id": 8, "note": 2}])"),
        failure(u"Row for \"t\" has fields not in its schema: note, more. Declared columns: id, "
                u"amount. Either fix the workflow to publish only existing columns, or extend the "
                u"table's schema first via Planner table mode (or by editing `columns` in the "
                u"definition file)."_s));
    EXPECT_EQ(rowsFile(u"t"_s), before);

    // Keys are compared as numbers where possible, so "7.0" finds the row with 7 and replaces it,
    // including the key's text. "seven" matches nothing and is appended with an empty amount.
    publish(R"([{"id": "7.0", "amount": 2.5}, {"id": "seven"}])");
    EXPECT_EQ(rowsFile(u"t"_s), u"id,amount\r\n7.0,2.5\r\nseven,"_s);
}

TEST_F(AgentTableServiceTest, RefusedPublishesLeaveBothFilesAlone)
{
    // There are two stages of refusal: no definition at all, and a definition whose key field is
    // still missing.
    EXPECT_EQ(publishError(R"([{"id": 1}])"),
              failure(u"Table \"t\" is not defined. Ask the user to define it first via Planner "
                      u"table mode."_s));
    QCoro::waitFor(tables().createTable(kTableAgent, u"t"_s));
    EXPECT_EQ(publishError(R"([{"id": 1}])"),
              failure(u"Table \"t\" has no key field yet. Ask the user to finish defining it via "
                      u"Planner table mode before publishing."_s));
    // A definition that is valid JSON but not an object counts as one without a key field, not as
    // an undefined table.
    FileIo::writeTextAtomic(definitionPath(u"t"_s), u"[1, 2]"_s);
    EXPECT_EQ(publishError(R"([{"id": 1}])"),
              failure(u"Table \"t\" has no key field yet. Ask the user to finish defining it via "
                      u"Planner table mode before publishing."_s));

    // Replaces the unusable definition, so the cases below fail because of their rows alone.
    defineAmounts();
    publish(R"([{"id": 1, "amount": 1}])");
    const QString definitionBefore = definition(u"t"_s);
    const QString rowsBefore = rowsFile(u"t"_s);
    // The row without a key comes last in one case and first in the next: the complete row beside
    // it must not be written either way. A null key and a row that is no object get the same
    // message.
    const struct
    {
        const char *rows;
        QString message;
    } cases[] = {
        {"[]", u"publish_table requires at least one row."_s},
        {R"([{"id": 2, "amount": 1}, {"amount": 1}])",
         u"Each row must include the key field \"id\"."_s},
        {R"([{"amount": 1}, {"id": 2, "amount": 1}])",
         u"Each row must include the key field \"id\"."_s},
        {R"([{"id": null, "amount": 1}])", u"Each row must include the key field \"id\"."_s},
        {R"([3])", u"Each row must include the key field \"id\"."_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rows);
        EXPECT_EQ(publishError(c.rows), failure(c.message));
        EXPECT_EQ(definition(u"t"_s), definitionBefore);
        EXPECT_EQ(rowsFile(u"t"_s), rowsBefore);
    }
}

TEST_F(AgentTableServiceTest, SystemColumnsJoinTheHeaderAndArePrunedUnlessDeclared)
{
    defineAmounts();
    // The two system columns are accepted undeclared and follow the declared ones in the order in
    // which the row has them.
    publish(R"([{"id": 1, "amount": 1, "recorded_at": "r", "published_by": "a1"}])");
    EXPECT_EQ(rowsFile(u"t"_s), u"id,amount,recorded_at,published_by\r\n1,1,r,a1"_s);

    // Declares one of the two system columns directly in the file. This also changes the declared
    // order, which pruning applies to the rows file.
    FileIo::writeTextAtomic(definitionPath(u"t"_s),
                            uR"({"key_field":"id","columns":["recorded_at","amount"]})"_s);
    // The result names the columns that were removed. "recorded_at" stays because it is declared
    // now, and the key "id" stays without being listed.
    EXPECT_EQ(QCoro::waitFor(tables().pruneColumnsToSchema(kTableAgent, u"t"_s)),
              QStringList{u"published_by"_s});
    EXPECT_EQ(rowsFile(u"t"_s), u"id,recorded_at,amount\r\n1,r,1"_s);
    // A second run finds nothing to remove, so it returns an empty list and the file stays the
    // same.
    EXPECT_EQ(QCoro::waitFor(tables().pruneColumnsToSchema(kTableAgent, u"t"_s)), QStringList());
    EXPECT_EQ(rowsFile(u"t"_s), u"id,recorded_at,amount\r\n1,r,1"_s);
}

TEST_F(AgentTableServiceTest, AsOfIsStoredAsUtcMillisecondsUnlessTheRowHasItsOwn)
{
    defineAmounts();
    // Noon at +02:00 is 10:00 UTC. The second row brings its own "as_of", which is stored as it
    // is, without being read as a date.
    publish(R"([{"id": 1}, {"id": 2, "as_of": "mine"}])", u" 2024-03-01T12:00:00+02:00 "_s);
    EXPECT_EQ(rowsFile(u"t"_s), u"id,amount,as_of\r\n1,,2024-03-01T10:00:00.000Z\r\n2,,mine"_s);

    // Local time (the tests run in Europe/Berlin): midnight there is 23:00 UTC the day before.
    publish(R"([{"id": 3}])", u"2024-03-01"_s);
    EXPECT_TRUE(rowsFile(u"t"_s).endsWith(u"\r\n3,,2024-02-29T23:00:00.000Z"_s));

    // Text that is no date leaves the cell empty. This differs from scalars, where the clock steps
    // in.
    for (const QString &ignored : {u"not a date"_s, u"  "_s}) {
        publish(R"([{"id": 4, "amount": 1}])", ignored);
        EXPECT_TRUE(rowsFile(u"t"_s).endsWith(u"\r\n4,1,"_s));
    }

    QCoro::waitFor(
        tables().defineTable(kTableAgent, u"fresh"_s, QStringList{u"v"_s}, u""_s, u"id"_s));
    QCoro::waitFor(
        tables().publishToTable(kTableAgent, u"fresh"_s, rowsOf(R"([{"id": 1}])"), u"yesterday"_s));
    // Without a usable date the "as_of" column is not even added to the header.
    EXPECT_EQ(rowsFile(u"fresh"_s), u"id,v\r\n1,"_s);
}

TEST_F(AgentTableServiceTest, QueriesRowsAndAggregates)
{
    defineAmounts();
    // Of the five amounts two are numbers, one is null and two are text, so the operations below
    // can be told apart by what they count.
    publish(R"([{"id": 1, "amount": 1}, {"id": 2, "amount": 2.5}, {"id": 3, "amount": null},
               {"id": 4, "amount": "abc"}, {"id": "7", "amount": "x"}])");

    // Cells that hold no number are skipped: 1 + 2.5 = 3.5. The column name is trimmed.
    EXPECT_EQ(query(u"sum"_s, u" amount "_s).dump(), R"({"value":3.5})");
    // The average divides by the two numeric cells, not by the five rows: 3.5 / 2 = 1.75.
    EXPECT_EQ(query(u"avg"_s, u"amount"_s).dump(), R"({"value":1.75})");
    EXPECT_EQ(query(u"min"_s, u"amount"_s).dump(), R"({"value":1})");
    EXPECT_EQ(query(u"max"_s, u"amount"_s).dump(), R"({"value":2.5})");
    // An unknown column gives null and not an error.
    EXPECT_EQ(query(u"sum"_s, u"nothing"_s).dump(), R"({"value":null})");
    // Counting a column counts its filled cells, text included, so only the null is left out.
    // Without a column, or with a blank one, the rows are counted.
    EXPECT_EQ(query(u"count"_s, u"amount"_s).dump(), R"({"value":4})");
    EXPECT_EQ(query(u"count"_s).dump(), R"({"value":5})");
    EXPECT_EQ(query(u"count"_s, u" "_s).dump(), R"({"value":5})");
    // " 007 " is trimmed and compared as a number, so it finds 7. That key was published as text
    // but comes back as a number, since the CSV file does not keep the difference.
    EXPECT_EQ(query(u"get"_s, std::nullopt, u" 007 "_s).dump(), R"({"row":{"id":7,"amount":"x"}})");
    EXPECT_EQ(query(u"get"_s, std::nullopt, u"9"_s).dump(), R"({"row":null})");

    // A blank argument counts as missing, and operation names are matched with their case, so
    // "LIST" is unsupported.
    const struct
    {
        QString op;
        std::optional<QString> column;
        std::optional<QString> key;
        QString message;
    } failures[] = {
        {u"get"_s, std::nullopt, std::nullopt, u"query_table op \"get\" requires \"key\"."_s},
        {u"get"_s, std::nullopt, u"  "_s, u"query_table op \"get\" requires \"key\"."_s},
        {u"sum"_s, std::nullopt, std::nullopt, u"query_table op \"sum\" requires \"column\"."_s},
        {u"max"_s, u" "_s, std::nullopt, u"query_table op \"max\" requires \"column\"."_s},
        {u"LIST"_s, std::nullopt, std::nullopt,
         u"Unsupported query_table op \"LIST\". Use get, list, sum, avg, count, min, or max."_s},
    };
    for (const auto &f : failures) {
        SCOPED_TRACE(f.op.toStdString());
        EXPECT_EQ(errorOf(tables().queryTable(kTableAgent, u"t"_s, f.op, f.column, f.key)),
                  failure(f.message));
    }
}

TEST_F(AgentTableServiceTest, ListsAtMostOneHundredRows)
{
    defineAmounts();
    Json rows = Json::array();
    for (int i = 0; i < 150; ++i) {
        // nlohmann::json reads a list of pairs that start with a string as an object, so this
        // appends one row with two fields.
        rows.push_back({{"id", i}, {"amount", i * 2}});
    }
    publish(rows.dump().c_str());
    Json answer = query(u"list"_s);
    ASSERT_EQ(answer["rows"].size(), 100u);
    // Row 99 is the last one returned, with an amount of 2 * 99 = 198.
    EXPECT_EQ(answer["rows"][99].dump(), R"({"id":99,"amount":198})");
    // The count covers the whole table, so a caller can tell how many rows were left out.
    EXPECT_EQ(answer["total_row_count"], 150);
    EXPECT_EQ(answer["truncated"], true);

    // Sections 0 to 100 are the header and the first 100 rows. Exactly one hundred rows is the
    // limit case and must not be marked as truncated.
    FileIo::writeTextAtomic(rowsPath(u"t"_s), rowsFile(u"t"_s).section(u"\r\n"_s, 0, 100));
    answer = query(u"list"_s);
    EXPECT_EQ(answer["rows"].size(), 100u);
    EXPECT_EQ(answer["total_row_count"], 100);
    EXPECT_EQ(answer["truncated"], false);
}

TEST_F(AgentTableServiceTest, QueriesAndPrunesRefuseTablesThatAreNotDefined)
{
    const QString notDefined = failure(u"Table \"t\" is not defined."_s);
    const QString noKey = failure(u"Table \"t\" has no key field yet."_s);
    EXPECT_EQ(errorOf(tables().queryTable(kTableAgent, u"t"_s, u"list"_s)), notDefined);
    EXPECT_EQ(errorOf(tables().pruneColumnsToSchema(kTableAgent, u"t"_s)), notDefined);
    // For a table without a definition updateCell reports the missing key field, where the two
    // calls above say that the table is not defined.
    EXPECT_EQ(errorOf(tables().updateCell(kTableAgent, u"t"_s, u"1"_s, u"a"_s, u"b"_s)), noKey);

    QCoro::waitFor(tables().createTable(kTableAgent, u"t"_s));
    EXPECT_EQ(errorOf(tables().queryTable(kTableAgent, u"t"_s, u"list"_s)), noKey);
    EXPECT_EQ(errorOf(tables().pruneColumnsToSchema(kTableAgent, u"t"_s)), noKey);
    EXPECT_EQ(errorOf(tables().updateCell(kTableAgent, u"t"_s, u"1"_s, u"a"_s, u"b"_s)), noKey);
    // Reading the whole table is the lenient call: without a key field it returns nothing instead
    // of failing.
    const auto [columns, rows] = QCoro::waitFor(tables().readTableRows(kTableAgent, u"t"_s));
    EXPECT_TRUE(columns.isEmpty());
    EXPECT_TRUE(rows.empty());
    // Neither the refused calls nor the read created a rows file.
    EXPECT_EQ(rowsFile(u"t"_s), u"<missing>"_s);
}

TEST_F(AgentTableServiceTest, ReadsWholeTablesAndEditsCells)
{
    // Defined by hand, so there is a key field but no rows file yet, a state that defineTable does
    // not leave behind.
    FileIo::writeTextAtomic(definitionPath(u"t"_s), uR"({"key_field":"id","columns":["a"]})"_s);
    auto [columns, rows] = QCoro::waitFor(tables().readTableRows(kTableAgent, u"t"_s));
    // Without a rows file only the key column is reported, not the declared "a".
    EXPECT_EQ(columns, QStringList{u"id"_s});
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(query(u"list"_s).dump(), R"({"rows":[],"total_row_count":0,"truncated":false})");

    // An unknown key adds a row, and the first edit also creates the rows file with its full
    // header.
    QCoro::waitFor(tables().updateCell(kTableAgent, u"t"_s, u"k1"_s, u"a"_s, u"12"_s));
    // A column outside the header is ignored without an error, so the row stays as it was.
    QCoro::waitFor(tables().updateCell(kTableAgent, u"t"_s, u"k1"_s, u"undeclared"_s, u"x"_s));
    QCoro::waitFor(tables().updateCell(kTableAgent, u"t"_s, u"k2"_s, u"a"_s, u"a, \"b\""_s));
    // The comma and the quotes force the cell into quotes, with the inner quotes doubled.
    EXPECT_EQ(rowsFile(u"t"_s), u"id,a\r\nk1,12\r\nk2,\"a, \"\"b\"\"\""_s);

    // This header lacks the key column and has one that is not declared. Reading keeps both
    // existing columns and adds the key at the end, with null in the rows.
    FileIo::writeTextAtomic(rowsPath(u"t"_s), u"a,other\n1,x"_s);
    // The names from the structured binding above are variables of their own, so std::tie can
    // assign the new result to them.
    std::tie(columns, rows) = QCoro::waitFor(tables().readTableRows(kTableAgent, u"t"_s));
    EXPECT_EQ(columns, (QStringList{u"a"_s, u"other"_s, u"id"_s}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].dump(), R"({"a":1,"other":"x","id":null})");
}

TEST_F(AgentTableServiceTest, ListsDefinitionsAsNamedOnDisk)
{
    EXPECT_TRUE(QCoro::waitFor(tables().listTables(kTableAgent)).isEmpty());
    EXPECT_FALSE(QCoro::waitFor(tables().hasAnyTables(kTableAgent)));
    FileIo::writeTextAtomic(tablesFolder() + u"/notes.txt"_s, u"{}"_s);
    // A file with another extension does not make the folder count as having tables.
    EXPECT_FALSE(QCoro::waitFor(tables().hasAnyTables(kTableAgent)));

    // Values that are not text are converted when read: the 1 in the column list becomes "1", and
    // the description 5 below becomes "5".
    FileIo::writeTextAtomic(definitionPath(u"b"_s), uR"({"key_field":"id","columns":[1,"x"]})"_s);
    // The extension counts in any case, and an empty object is enough to be listed.
    FileIo::writeTextAtomic(tablesFolder() + u"/A.JSON"_s, u"{}"_s);
    FileIo::writeTextAtomic(definitionPath(u"My Table"_s), uR"({"description":5})"_s);
    FileIo::writeTextAtomic(definitionPath(u"broken"_s), u"{"_s);
    // Valid JSON, but not an object, so it is skipped like the cut-off file and the one with a
    // byte that is not UTF-8.
    FileIo::writeTextAtomic(definitionPath(u"list"_s), u"[]"_s);
    FileIo::writeBytesAtomic(definitionPath(u"binary"_s), QByteArray("{\"a\":\"\xff\"}"));
    FileIo::ensureDirectory(tablesFolder() + u"/folder.json"_s);

    const QList<AgentTableDefinition> listed = QCoro::waitFor(tables().listTables(kTableAgent));
    QStringList names;
    for (const AgentTableDefinition &table : listed) {
        names.append(table.name);
    }
    // Names sort by character code, which puts both capitals before "b".
    EXPECT_EQ(names, (QStringList{u"A"_s, u"My Table"_s, u"b"_s}));
    EXPECT_EQ(listed[1].description, u"5"_s);
    EXPECT_EQ(listed[2].columns, (QStringList{u"1"_s, u"x"_s}));
    EXPECT_TRUE(listed[2].isCreated());
    EXPECT_TRUE(QCoro::waitFor(tables().hasAnyTables(kTableAgent)));

    // Listing and getTable take names as they are on disk, with the blank in them; operations such
    // as queryTable apply the naming rule and refuse the same table.
    EXPECT_TRUE(QCoro::waitFor(tables().getTable(kTableAgent, u"My Table"_s)).has_value());
    EXPECT_FALSE(QCoro::waitFor(tables().getTable(kTableAgent, u"broken"_s)).has_value());
    EXPECT_FALSE(QCoro::waitFor(tables().getTable(kTableAgent, u"list"_s)).has_value());
    EXPECT_FALSE(QCoro::waitFor(tables().getTable(kTableAgent, u"missing"_s)).has_value());
    EXPECT_EQ(errorOf(tables().queryTable(kTableAgent, u"My Table"_s, u"list"_s)),
              failure(u"Table name \"My Table\" is invalid — use only letters, numbers, \"_\", "
                      u"and \"-\"."_s));
}

TEST_F(AgentTableServiceTest, DeletingMovesBothFilesToTheTrash)
{
    defineAmounts();
    publish(R"([{"id": 1, "amount": 2}])");
    QCoro::waitFor(tables().deleteTable(kTableAgent, u" t "_s));
    EXPECT_FALSE(FileIo::exists(definitionPath(u"t"_s)));
    EXPECT_FALSE(FileIo::exists(rowsPath(u"t"_s)));
    // The trash keeps the rows file with its contents, so a deleted table can be recovered.
    EXPECT_EQ(read(dataHome() + u"/Trash/files/t.csv"_s), u"id,amount\r\n1,2"_s);
    EXPECT_TRUE(FileIo::isFile(dataHome() + u"/Trash/files/t.json"_s));
    EXPECT_FALSE(QCoro::waitFor(tables().hasAnyTables(kTableAgent)));
    // Nothing left to delete is fine.
    EXPECT_EQ(errorOf(tables().deleteTable(kTableAgent, u"t"_s)), QString());
}

TEST_F(AgentTableServiceTest, AnUnreadableRowsFileFailsWithoutBeingReplaced)
{
    defineAmounts();
    // The byte 0xff makes the file invalid as UTF-8, although its header is intact.
    const QByteArray bytes("id,amount\r\n1,\xff");
    FileIo::writeBytesAtomic(rowsPath(u"t"_s), bytes);
    // Publishing rewrites the rows file. If the unreadable one were taken for an empty table, row
    // 2 would replace everything in it. Only the failure is checked, not its wording.
    EXPECT_FALSE(
        errorOf(tables().publishToTable(kTableAgent, u"t"_s, rowsOf(R"([{"id": 2}])"))).isEmpty());
    EXPECT_FALSE(errorOf(tables().queryTable(kTableAgent, u"t"_s, u"list"_s)).isEmpty());
    // Compared as bytes, because decoding to text would replace the bad byte and could hide a
    // change.
    EXPECT_EQ(FileIo::readBytes(rowsPath(u"t"_s)), bytes);
}

} // namespace
