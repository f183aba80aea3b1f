/*
 * Pins the helpers that turn JSON into readable text, dump and parse it, convert to and from
 * QString, and read fields with a fallback. Many cases fix exact output, since a change in number
 * format or key order would change text written elsewhere. The readers come in two kinds:
 * parseJson() throws on malformed text, while tryParseJson() and the readers with a fallback
 * return something usable instead.
 */
#include "models/json_support.h"

#include "models/exceptions.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;
using namespace tovrin;

TEST(JsonSupportTest, TextFormOfNumbers)
{
    // Numbers get the shortest digits that read back to the same double, and whole values keep
    // ".0" to stay apart from integers. Exponents appear only from 1e21 upwards and below 1e-6:
    // 123456789012345680000 is written out in full, while 1e-7 is not. Negative zero keeps its
    // sign.
    const std::pair<double, QString> cases[] = {
        {2.0, u"2.0"_s},
        {0.1 + 0.2, u"0.30000000000000004"_s},
        {1e21, u"1e+21"_s},
        {1.5e21, u"1.5e+21"_s},
        {123456789012345680000.0, u"123456789012345680000.0"_s},
        {1e-6, u"0.000001"_s},
        {1e-7, u"1e-7"_s},
        {-2.5e-8, u"-2.5e-8"_s},
        {-3.25, u"-3.25"_s},
        {0.0, u"0.0"_s},
        {-0.0, u"-0.0"_s},
        {std::numeric_limits<double>::infinity(), u"Infinity"_s},
        {-std::numeric_limits<double>::infinity(), u"-Infinity"_s},
        {std::nan(""), u"NaN"_s},
    };
    for (const auto &[value, text] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(textForm(value), text);
    }
}

TEST(JsonSupportTest, TextFormOfJsonValues)
{
    // This form is meant for reading, not parsing: keys and strings stand without quotes, though
    // nested numbers follow the same rules as single ones.
    const Json value = Json::parse(R"({"a": 1, "b": [2.0, "x", null, true], "c": {}})");
    EXPECT_EQ(textForm(value), u"{a: 1, b: [2.0, x, null, true], c: {}}"_s);
    EXPECT_EQ(textForm(Json(3)), u"3"_s);
    EXPECT_EQ(textForm(Json("plain")), u"plain"_s);
    EXPECT_EQ(textForm(Json(nullptr)), u"null"_s);
}

TEST(JsonSupportTest, IntegersAndFloatsStayDistinct)
{
    const Json value = Json::parse(R"({"i": 3, "f": 3.0, "e": 1e21})");
    EXPECT_TRUE(value["i"].is_number_integer());
    EXPECT_TRUE(value["f"].is_number_float());
    EXPECT_EQ(dumpCompact(value), u"{\"i\":3,\"f\":3.0,\"e\":1e+21}"_s);
}

TEST(JsonSupportTest, PrettyAndCompactKeepKeyOrderAndUnicode)
{
    Json value = Json::object();
    // Adding "zeta" before "alpha" shows that keys keep the order of insertion and are not sorted.
    value["zeta"] = u"ünï \"q\""_s;
    value["alpha"] = Json::array({1, 2});
    EXPECT_EQ(dumpCompact(value), u"{\"zeta\":\"ünï \\\"q\\\"\",\"alpha\":[1,2]}"_s);
    EXPECT_EQ(dumpPretty(value),
              u"{\n  \"zeta\": \"ünï \\\"q\\\"\",\n  \"alpha\": [\n    1,\n    2\n  ]\n}"_s);
    EXPECT_EQ(parseJson(dumpPretty(value)), value);
}

TEST(JsonSupportTest, QStringConvertsBothWays)
{
    const QString text = u"emoji 😀 and ß"_s;
    const Json value = text;
    EXPECT_EQ(value.get<QString>(), text);
    // The conversion is strict and does not turn a number into text; textForm() does that.
    EXPECT_THROW(Json(5).get<QString>(), Json::type_error);
}

TEST(JsonSupportTest, LoneSurrogatesBecomeTheReplacementCharacter)
{
    // Together these two units encode U+1F600, the four bytes F0 9F 98 80. Either one alone, or
    // both in the wrong order, has no UTF-8 form, and each becomes U+FFFD, the bytes EF BF BD.
    const QChar high(0xD83D);
    const QChar low(0xDE00);
    // The expected bytes before "b" are split into two literals because b is a hex digit and would
    // otherwise be read as part of the escape \xBD.
    const struct
    {
        QString text;
        QByteArray utf8;
    } cases[] = {
        {u"a"_s + high, "a\xEF\xBF\xBD"},
        {QString(low) + u"b"_s, "\xEF\xBF\xBD"
                                "b"},
        {QString(low) + high, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {QString(high) + low + high, "\xF0\x9F\x98\x80\xEF\xBF\xBD"},
        {u"plain ß"_s, "plain \xC3\x9F"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.utf8.toHex().toStdString());
        EXPECT_EQ(QByteArray::fromStdString(utf8ForJson(c.text)), c.utf8);
        // Every writer goes through the adapter, so dumping never meets invalid UTF-8.
        EXPECT_EQ(dumpCompactUtf8(Json(c.text)), '"' + c.utf8 + '"');
    }
}

TEST(JsonSupportTest, ForgivingReadersFallBack)
{
    const Json object = Json::parse(R"({"s": "x", "n": 4.9, "i": -7, "b": true, "o": {"k": 1},
                                        "a": ["p", 2, "q"], "wrong": 5})");
    EXPECT_EQ(stringOr(object, "s"), u"x"_s);
    // A value of the wrong type gives the fallback just as a missing key does, and so does a
    // container that is not an object.
    EXPECT_EQ(stringOr(object, "wrong", u"fb"_s), u"fb"_s);
    EXPECT_EQ(stringOr(object, "missing", u"fb"_s), u"fb"_s);
    EXPECT_EQ(stringOr(Json::array(), "s", u"fb"_s), u"fb"_s);
    EXPECT_FALSE(optionalString(object, "wrong").has_value());
    // Fractions are cut towards zero, so 4.9 gives 4 and -2.5 below gives -2.
    EXPECT_EQ(intOr(object, "n", 0), 4);
    EXPECT_EQ(intOr(object, "i", 0), -7);
    EXPECT_EQ(intOr(object, "s", 9), 9);
    // Neither 1e300 nor 18446744073709551615 fits a signed 64-bit integer, so both give the
    // fallback and do not wrap around.
    const Json huge = Json::parse(R"({"f": 1e300, "u": 18446744073709551615, "n": -2.5})");
    EXPECT_EQ(intOr(huge, "f", 9), 9);
    EXPECT_EQ(intOr(huge, "u", 9), 9);
    EXPECT_EQ(intOr(huge, "n", 9), -2);
    EXPECT_DOUBLE_EQ(doubleOr(object, "i", 0), -7.0);
    EXPECT_TRUE(boolOr(object, "b", false));
    EXPECT_FALSE(boolOr(object, "s", false));
    EXPECT_EQ(objectOr(object, "o")["k"], 1);
    // An array where an object is expected gives an empty object.
    EXPECT_TRUE(objectOr(object, "a").empty());
    // The number 2 in the list is skipped, and the strings around it are kept.
    EXPECT_EQ(stringListOr(object, "a"), QStringList({u"p"_s, u"q"_s}));
}

TEST(JsonSupportTest, MalformedTextIsAFormatError)
{
    EXPECT_THROW(parseJson(QByteArray("{\"a\":")), FormatException);
    EXPECT_FALSE(tryParseJson("nope").has_value());
    EXPECT_EQ(tryParseJson("[1]")->size(), 1u);
}
