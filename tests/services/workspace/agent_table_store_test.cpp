/*
 * Checks the comma-separated text form of an agent table in both directions: encode joins a header
 * and rows into text, and decode turns text back into columns and rows. The writing cases pin
 * exact output, while the reading cases also feed ragged or loosely quoted text. The last test
 * sends a decoded table back through encode. Both functions are called statically on values in
 * memory, so the tests share no state.
 */
#include "services/workspace/agent_table_store.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

TEST(AgentTableStoreTest, EncodesHeaderAloneAndRowsWithCrLfBetweenLines)
{
    EXPECT_EQ(AgentTableStore::encode({u"id"_s, u"amount"_s}, {}), u"id,amount"_s);
    // A row shorter than the header gets empty cells.
    EXPECT_EQ(AgentTableStore::encode({u"id"_s, u"amount"_s}, {{u"7"_s, QString()}, {u"8"_s}}),
              u"id,amount\r\n7,\r\n8,"_s);
}

TEST(AgentTableStoreTest, QuotesOnlyFieldsThatNeedItAndReadsThemBack)
{
    const QStringList values = {u"a,b"_s,       u"say \"hi\""_s, u"two\nlines"_s, u"cr\rhere"_s,
                                u"  padded "_s, u""_s,           u"plain"_s,      u"\""_s};
    // Each row carries its index as the key, so row i of the decoded table can be compared with
    // values[i].
    const QString encoded = AgentTableStore::encode({u"k"_s, u"v"_s}, [&] {
        QList<QStringList> rows;
        for (qsizetype i = 0; i < values.size(); ++i) {
            rows.append({QString::number(i), values[i]});
        }
        return rows;
    }());
    // The line ends on both sides are part of the searched text, so a match covers the whole
    // record and not a piece of a longer one.
    EXPECT_TRUE(encoded.contains(u"\r\n0,\"a,b\"\r\n"_s));
    EXPECT_TRUE(encoded.contains(u"\r\n1,\"say \"\"hi\"\"\"\r\n"_s));
    // Outer spaces alone do not cause quoting, and the read below must return them untrimmed.
    EXPECT_TRUE(encoded.contains(u"\r\n4,  padded \r\n"_s));
    EXPECT_TRUE(encoded.contains(u"\r\n5,\r\n"_s));
    // No line end follows the last record. A field holding one quote becomes four: the enclosing
    // pair around the doubled quote.
    EXPECT_TRUE(encoded.endsWith(u"\r\n7,\"\"\"\""_s));

    const DecodedTable decoded = AgentTableStore::decode(encoded);
    EXPECT_EQ(decoded.columns, (QStringList{u"k"_s, u"v"_s}));
    // Fatal on mismatch, because the loop below indexes decoded.rows by the positions of values.
    ASSERT_EQ(decoded.rows.size(), values.size());
    for (qsizetype i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(values[i].toStdString());
        EXPECT_EQ(decoded.rows[i], (QStringList{QString::number(i), values[i]}));
    }
}

struct DecodeCase
{
    const char *name;
    QString text;
    QStringList columns;
    QList<QStringList> rows; // cells in header order
};

TEST(AgentTableStoreTest, DecodesTheDialect)
{
    const QStringList idV = {u"id"_s, u"v"_s};
    // A quote may open in the middle of a field: a"b,c"d,e reads as ab,cd and e, because the comma
    // between the quotes is text.
    const DecodeCase cases[] = {
        {"blank text", u" \r\n\t"_s, {}, {}},
        {"header alone", u"id,v"_s, idV, {}},
        {"CR LF", u"id,v\r\n1,a\r\n2,b"_s, idV, {{u"1"_s, u"a"_s}, {u"2"_s, u"b"_s}}},
        {"LF", u"id,v\n1,a\n2,b"_s, idV, {{u"1"_s, u"a"_s}, {u"2"_s, u"b"_s}}},
        {"lone CR", u"id,v\r1,a\r2,b"_s, idV, {{u"1"_s, u"a"_s}, {u"2"_s, u"b"_s}}},
        {"final line end adds no row", u"id,v\r\n1,a\r\n"_s, idV, {{u"1"_s, u"a"_s}}},
        {"empty line in the middle",
         u"id,v\n1,a\n\n2,b"_s,
         idV,
         {{u"1"_s, u"a"_s}, {u""_s, u""_s}, {u"2"_s, u"b"_s}}},
        {"short record padded, long record cut",
         u"id,v\n1\n2,b,extra,more"_s,
         idV,
         {{u"1"_s, u""_s}, {u"2"_s, u"b"_s}}},
        {"quote in mid-field", u"id,v\na\"b,c\"d,e"_s, idV, {{u"ab,cd"_s, u"e"_s}}},
        {"line break and doubled quote inside quotes",
         u"id,v\n\"1\r\n2\",\"x\"\"y\""_s,
         idV,
         {{u"1\r\n2"_s, u"x\"y"_s}}},
        {"unclosed quote takes the rest",
         u"id,v\n1,\"open\n2,b"_s,
         idV,
         {{u"1"_s, u"open\n2,b"_s}}},
        {"header names kept untrimmed",
         u" id , v\n1,2"_s,
         {u" id "_s, u" v"_s},
         {{u"1"_s, u"2"_s}}},
        {"trailing comma gives an empty field", u"id,v\n1,"_s, idV, {{u"1"_s, u""_s}}},
    };
    for (const DecodeCase &c : cases) {
        SCOPED_TRACE(c.name);
        const DecodedTable decoded = AgentTableStore::decode(c.text);
        EXPECT_EQ(decoded.columns, c.columns);
        EXPECT_EQ(decoded.rows, c.rows);
    }
}

TEST(AgentTableStoreTest, LaterFieldWinsForARepeatedHeaderName)
{
    // In the first record both v columns receive "second", the later field.
    const DecodedTable decoded = AgentTableStore::decode(u"id,v,v\n1,first,second\n2"_s);
    EXPECT_EQ(decoded.rows,
              (QList<QStringList>{{u"1"_s, u"second"_s, u"second"_s}, {u"2"_s, u""_s, u""_s}}));
    // Both header positions write the one cell back.
    EXPECT_EQ(AgentTableStore::encode(decoded.columns, decoded.rows),
              u"id,v,v\r\n1,second,second\r\n2,,"_s);
}

} // namespace
