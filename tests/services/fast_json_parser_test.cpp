#include "services/fast_json_parser.h"

#include "models/exceptions.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace tovrin;

namespace {

// The value with the kind of every number, which dump() leaves out (3 and 3u print alike).
std::string typed(const Json &value)
{
    std::string out;
    switch (value.type()) {
    case Json::value_t::object:
        out = "{";
        for (const auto &[key, member] : value.items()) {
            out += key + ":" + typed(member) + ",";
        }
        return out + "}";
    case Json::value_t::array:
        out = "[";
        for (const Json &member : value) {
            out += typed(member) + ",";
        }
        return out + "]";
    case Json::value_t::number_unsigned:
        return "u" + value.dump();
    case Json::value_t::number_integer:
        return "i" + value.dump();
    case Json::value_t::number_float:
        return "f" + value.dump();
    default:
        return value.dump();
    }
}

// The value, or the error text, that a parse gives.
template <typename Parse> std::string outcomeOf(Parse parse)
{
    try {
        return "value " + typed(parse());
    } catch (const FormatException &error) {
        return "error " + error.message().toStdString();
    } catch (const std::exception &error) {
        return std::string("other error ") + error.what();
    }
}

TEST(FastJsonParserTest, GivesWhatTheOrdinaryParserGives)
{
    const std::vector<QByteArray> texts = {
        R"({"id":"1","name":"A","n":3,"neg":-4,"big":18446744073709551615,"f":2.5,"t":true,"z":null})",
        "{\n  \"crontabEnabled\": false,\n  \"crontab\": \"\",\n  \"periodicity\": \"\"\n}\n",
        R"({"b":1,"a":2,"b":3})", // a repeated key: first place, last value
        R"({"list":[1,[2,{"x":[]}],"three"],"o":{}})",
        R"({"text":"caf\u00e9 \ud83d\ude00"})", // escaped code points
        R"({"text":"lone \ud800"})",            // a lone surrogate
        "{\"text\":\"raw\ttab\"}",              // a raw control character inside a string
        "{\"a\":\t1}",                          // a tab between tokens
        "\xEF\xBB\xBF{\"bom\":true}",           // a byte-order mark
        R"({"zero":-0,"fzero":-0.0,"exp":1e400})",
        R"({"huge":123456789012345678901234567890})",
        R"({"esc":"a\"b\\c\/d\n"})",
        "{\"bad\":\"\xff\"}", // bytes that are not UTF-8
        "{\"a\":1",           // cut short
        "{\"a\":1} x",        // text after the value
        "",
        "  ",
        "[1,2]",
        "\"just text\"",
    };
    FastJsonParser parser;
    for (const QByteArray &text : texts) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(outcomeOf([&] { return parser.parse(text); }),
                  outcomeOf([&] { return parseJson(text); }));
    }
}

} // namespace
