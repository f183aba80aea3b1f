/*
 * Pins how an agent table turns cell text into typed JSON, finds rows by key and computes
 * aggregates. Rows are held as text in header order; listing, lookup and aggregation give typed
 * values, while upsert goes the other way and stores JSON values as text. Lookup and upsert
 * compare a canonical key, so 7, 07 and 7.0 name the same row. Several checks compare dump() text
 * or the JSON type, because the JSON library treats an integer and a float of the same value as
 * equal.
 */
#include "services/workspace/agent_table.h"

#include "models/exceptions.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

QStringList row(const QString &id, const QString &amount)
{
    return {id, amount};
}

AgentTable amounts(const QStringList &cells)
{
    QList<QStringList> rows;
    for (qsizetype i = 0; i < cells.size(); ++i) {
        // Ids run from 1, so four cells give the ids 1 to 4, whose sum of 10 a later test relies
        // on.
        rows.append(row(QString::number(i + 1), cells[i]));
    }
    return AgentTable({u"id"_s, u"amount"_s}, u"id"_s, rows);
}

TEST(AgentTableTest, TypesCells)
{
    const struct
    {
        QString text;
        Json expected;
    } cases[] = {
        {u""_s, nullptr},
        {u"12"_s, 12},
        {u" -12 "_s, -12},
        {u"+5"_s, 5},
        {u"0x1F"_s, 31},
        {u"9223372036854775807"_s, std::numeric_limits<qint64>::max()},
        {u"-9223372036854775808"_s, std::numeric_limits<qint64>::min()},
        {u"9223372036854775808"_s, 9223372036854775808.0},
        {u"1.50"_s, 1.5},
        {u"2.0"_s, 2.0},
        {u".5"_s, 0.5},
        {u"1e3"_s, 1000.0},
        {u"-2.5E-3"_s, -0.0025},
        {u"NaN"_s, "NaN"},
        {u"-Infinity"_s, "-Infinity"},
        {u"1e400"_s, "1e400"},
        {u"true"_s, true},
        {u"false"_s, false},
        {u"True"_s, "True"},
        {u" "_s, " "},
        {u"0x"_s, "0x"},
        {u"1.2.3"_s, "1.2.3"},
        {u"12abc"_s, "12abc"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const Json typed = AgentTable::typedCell(c.text);
        EXPECT_EQ(typed, c.expected);
        // The value check alone would accept 2 for 2.0, so the type is compared too.
        EXPECT_EQ(typed.type(), c.expected.type());
    }
}

TEST(AgentTableTest, TurnsValuesIntoCellText)
{
    EXPECT_EQ(AgentTable::cellText(3), u"3"_s);
    EXPECT_EQ(AgentTable::cellText(2.0), u"2.0"_s);
    EXPECT_EQ(AgentTable::cellText(1e21), u"1e+21"_s);
    EXPECT_EQ(AgentTable::cellText(true), u"true"_s);
    EXPECT_EQ(AgentTable::cellText(nullptr), QString());
    EXPECT_EQ(AgentTable::cellText(" x "), u" x "_s);
    EXPECT_EQ(AgentTable::cellText(Json::parse(R"({"a":1,"b":[1,"x"]})")),
              u"{\"a\":1,\"b\":[1,\"x\"]}"_s);
}

TEST(AgentTableTest, CanonicalKeysMatchNumbersByValueAndOtherKeysExactly)
{
    for (const QString &key : {u"7"_s, u"07"_s, u"7.0"_s, u" 7 "_s, u"7e0"_s}) {
        // All five spellings denote seven and must end in the float form, which makes them one
        // key.
        EXPECT_EQ(AgentTable::canonicalKey(key), u"7.0"_s) << key.toStdString();
    }
    // The sign of zero survives, so -0 and 0 are different keys.
    EXPECT_EQ(AgentTable::canonicalKey(u"-0"_s), u"-0.0"_s);
    EXPECT_EQ(AgentTable::canonicalKey(u"0"_s), u"0.0"_s);
    EXPECT_EQ(AgentTable::canonicalKey(u"1e21"_s), u"1e+21"_s);
    EXPECT_EQ(AgentTable::canonicalKey(u"seven"_s), u"seven"_s);
    EXPECT_EQ(AgentTable::canonicalKey(u" seven "_s), u" seven "_s);
    // Hexadecimal text is typed as a number in a cell but stays plain text as a key, so 0x10 does
    // not match 16.
    EXPECT_EQ(AgentTable::canonicalKey(u"0x10"_s), u"0x10"_s);

    const AgentTable table({u"id"_s, u"amount"_s}, u"id"_s,
                           {row(u"7"_s, u"a"_s), row(u"seven"_s, u"b"_s), row(u"7.0"_s, u"c"_s)});
    // The key 007 becomes 7.0, which fits both the first and the third row; the first one, with
    // amount "a", is returned.
    EXPECT_EQ(table.getByKey(u"007"_s), Json::parse(R"({"id":7,"amount":"a"})"));
    EXPECT_EQ(table.getByKey(u"seven"_s), Json::parse(R"({"id":"seven","amount":"b"})"));
    EXPECT_EQ(table.getByKey(u"Seven"_s), std::nullopt);
    EXPECT_EQ(table.getByKey(u"-0"_s), std::nullopt);
}

TEST(AgentTableTest, UpsertsByCanonicalKeyKeepingPositionAndOldCells)
{
    AgentTable table({u"id"_s, u"amount"_s, u"note"_s}, u"id"_s, {});
    table.upsert(Json::parse(R"({"id": 7, "amount": 3, "note": "n"})"));
    table.upsert(Json::parse(R"({"id": "seven"})"));
    // Matches the row stored under 7. Its key cell is rewritten as 7.0 and its amount as 2.5,
    // while the note stays "n" because this object has no note.
    table.upsert(Json::parse(R"({"id": "7.0", "amount": 2.5})"));
    ASSERT_EQ(table.rowCount(), 2);
    EXPECT_EQ(table.rows(), (QList<QStringList>{{u"7.0"_s, u"2.5"_s, u"n"_s},
                                                {u"seven"_s, QString(), QString()}}));
    EXPECT_EQ(table.toRawRows()[1],
              (TableRow{{u"id"_s, u"seven"_s}, {u"amount"_s, QString()}, {u"note"_s, QString()}}));
}

TEST(AgentTableTest, FirstStoredRowOfADuplicatedKeyWins)
{
    AgentTable table({u"id"_s, u"amount"_s}, u"id"_s,
                     {row(u"7"_s, u"first"_s), row(u"07"_s, u"second"_s)});
    table.upsert(Json::parse(R"({"id": 7.0, "amount": "new"})"));
    EXPECT_EQ(table.rows()[0][1], u"new"_s);
    EXPECT_EQ(table.rows()[1][1], u"second"_s);
    EXPECT_EQ(table.getByKey(u"7"_s)->at("amount"), "new");
}

TEST(AgentTableTest, UpsertRefusesARowWithoutKey)
{
    AgentTable table({u"id"_s}, u"id"_s, {});
    // An absent key field and a null one are refused with the same message, and neither attempt
    // may leave a row behind.
    for (const char *json : {R"({"amount": 1})", R"({"id": null})"}) {
        try {
            table.upsert(Json::parse(json));
            // Reached only when upsert returns normally. ADD_FAILURE records the failure without
            // leaving the loop, so the second input still runs.
            ADD_FAILURE() << "no error for " << json;
        } catch (const Exception &error) {
            EXPECT_EQ(error.message(), u"Row is missing key field \"id\"."_s);
        }
    }
    EXPECT_EQ(table.rowCount(), 0);
}

TEST(AgentTableTest, AppendsTheKeyFieldToTheColumnsAndTypesRowsInHeaderOrder)
{
    // The header lacks the key field, so id is added as the last column and the existing one-cell
    // row reads it as null.
    AgentTable table({u"amount"_s}, u"id"_s, {{u"5"_s}});
    EXPECT_EQ(table.columns(), (QStringList{u"amount"_s, u"id"_s}));
    // The object's own order does not matter: cells go in by header order, and "extra" is dropped
    // because it has no column.
    table.upsert(Json::parse(R"({"id": 1, "extra": "x", "amount": 2})"));
    const std::vector<Json> rows = table.listRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].dump(), R"({"amount":5,"id":null})");
    EXPECT_EQ(rows[1].dump(), R"({"amount":2,"id":1})");
    EXPECT_EQ(table.rows()[1], (QStringList{u"2"_s, u"1"_s}));
}

TEST(AgentTableTest, AggregatesCountsAndLists)
{
    // Only 1 and 2.5 are numbers, so the sum is 3.5 and the average 3.5 / 2 = 1.75. The count of 3
    // still includes "abc".
    const AgentTable table = amounts({u"1"_s, u"2.5"_s, u""_s, u"abc"_s});
    EXPECT_EQ(table.aggregate(u"sum"_s, u"amount"_s), Json(3.5));
    EXPECT_EQ(table.aggregate(u"avg"_s, u"amount"_s), Json(1.75));
    EXPECT_EQ(table.aggregate(u"min"_s, u"amount"_s), Json(1));
    EXPECT_EQ(table.aggregate(u"max"_s, u"amount"_s), Json(2.5));
    EXPECT_EQ(table.aggregate(u"sum"_s, u"id"_s)->dump(), "10");
    // An unknown column gives no result, whereas an unknown operation throws.
    EXPECT_EQ(table.aggregate(u"sum"_s, u"missing"_s), std::nullopt);
    EXPECT_EQ(table.count(u"amount"_s), 3);
    EXPECT_EQ(table.count(), 4);
    EXPECT_EQ(table.count(u""_s), 4);
    EXPECT_EQ(table.listRows(2).size(), 2u);
    EXPECT_EQ(table.listRows(10).size(), 4u);
    EXPECT_THROW(table.aggregate(u"median"_s, u"amount"_s), ArgumentError);
}

TEST(AgentTableTest, IntegerSumsStayIntegersUntilTheyOverflow)
{
    // The hexadecimal and the padded cell both count as integers: 2 + 16 + 3 = 21. One float cell,
    // as in the next check, makes the whole sum a float.
    EXPECT_EQ(amounts({u"2"_s, u"0x10"_s, u" 3 "_s}).aggregate(u"sum"_s, u"amount"_s)->dump(),
              "21");
    EXPECT_EQ(amounts({u"2"_s, u"3.0"_s}).aggregate(u"sum"_s, u"amount"_s)->dump(), "5.0");
    // The average is a float even when it divides evenly: 8 / 2 gives 4.0.
    EXPECT_EQ(amounts({u"4"_s, u"4"_s}).aggregate(u"avg"_s, u"amount"_s)->dump(), "4.0");

    // The largest qint64 plus 1 does not fit in a qint64, so the sum must change to a float
    // instead of wrapping round.
    const Json overflowed =
        *amounts({u"9223372036854775807"_s, u"1"_s}).aggregate(u"sum"_s, u"amount"_s);
    EXPECT_TRUE(overflowed.is_number_float());
    EXPECT_DOUBLE_EQ(overflowed.get<double>(), 9223372036854775808.0);
}

TEST(AgentTableTest, MinAndMaxKeepTheLaterOfEqualValues)
{
    const AgentTable table = amounts({u"1"_s, u"1.0"_s, u"3.0"_s, u"3"_s});
    EXPECT_EQ(table.aggregate(u"min"_s, u"amount"_s)->dump(), "1.0");
    EXPECT_EQ(table.aggregate(u"max"_s, u"amount"_s)->dump(), "3");
    // Large integers are compared exactly, not through a rounded floating-point value.
    const AgentTable large = amounts({u"9007199254740993"_s, u"9007199254740992.0"_s});
    // Both values round to the same double. Compared that way they would tie, and the later cell,
    // 9007199254740992.0, would win.
    EXPECT_EQ(large.aggregate(u"max"_s, u"amount"_s)->dump(), "9007199254740993");
}

} // namespace
