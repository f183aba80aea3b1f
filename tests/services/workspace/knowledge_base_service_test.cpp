/*
 * Publishes events to the knowledge base service and queries them back, checking the results
 * against the log files on disk. The fixture's helpers work at two levels: one runs a query
 * through the service, while the others build a log path and read its bytes directly, so the
 * stored format is checked independently of the service's own parser. Some tests publish first and
 * then inspect the file. Others write a log by hand and query it, which lets them include lines
 * that publishing would not produce. Errors are compared as text, an empty string meaning that the
 * call succeeded.
 */
#include "services/workspace/knowledge_base_service.h"

#include "coro_test.h"
#include "models/clock.h"
#include "models/file_io.h"
#include "models/timestamp.h"
#include "test_environment.h"

#include <QFile>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

using test::errorOf;

class KnowledgeBaseServiceTest : public test::TestEnvironment
{
protected:
    static KnowledgeBaseService &kb() { return KnowledgeBaseService::instance(); }

    // The kind is a folder and the section a file name prefix, so "incoming" and "emails" give
    // kb/incoming/emails_events.jsonl under the agents root. Nothing is trimmed or checked here:
    // pass the section as it is stored, without outer spaces.
    QString logPath(const QString &kind, const QString &section) const
    {
        return agentsRoot() + u"/kb/"_s + kind + u'/' + section + u"_events.jsonl"_s;
    }

    QByteArray raw(const QString &path) const
    {
        QFile file(path);
        // The marker keeps a file that can't be opened apart from an empty one. Without the Text
        // flag no line ends are translated, so comparisons see the exact bytes.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Blocks until the query's task finishes, so tests can use the events as a plain vector.
    // Leaving the filter out asks for every event.
    std::vector<Json> query(const QString &kind, const QString &section,
                            std::optional<Json> filter = std::nullopt)
    {
        return QCoro::waitFor(kb().queryKb(kind, section, std::move(filter)));
    }
};

TEST_F(KnowledgeBaseServiceTest, PublishingAppendsOneCompactLineWithTheServiceFieldsFirst)
{
    // The clock is fixed so that the stamps can be compared literally. The 123 microseconds are
    // cut off: 7 s, 89 ms and 123 µs are written as 07.089Z.
    Clock::setFixedForTesting(Timestamp::fromUtc(2026, 3, 4, 5, 6, 7, 89, 123).microsSinceEpoch());
    EXPECT_EQ(errorOf(kb().publishToKb(u"a1"_s, u"incoming"_s, u"emails"_s,
                                       Json{{"message_id", "m1"}, {"body", "hi"}})),
              QString());
    // The padded section must reach the same file as "emails", and the caller's own published_by
    // and published_at must give way to the service's values. The remaining keys keep their order.
    EXPECT_EQ(errorOf(kb().publishToKb(u"a2"_s, u"incoming"_s, u" emails "_s,
                                       Json{{"body", "caf\u00e9"},
                                            {"published_at", "forged"},
                                            {"published_by", "someone else"},
                                            {"n", 1.5}})),
              QString());
    EXPECT_EQ(raw(logPath(u"incoming"_s, u"emails"_s)),
              "{\"published_by\":\"a1\",\"published_at\":\"2026-03-04T05:06:07.089Z\","
              "\"message_id\":\"m1\",\"body\":\"hi\"}\n"
              "{\"published_by\":\"a2\",\"published_at\":\"2026-03-04T05:06:07.089Z\","
              "\"body\":\"caf\xc3\xa9\",\"n\":1.5}\n");
    // The curated section of the same name is another file.
    EXPECT_EQ(raw(logPath(u"curated"_s, u"emails"_s)), QByteArray("<missing>"));
    // A section without a file is an empty result, not an error.
    EXPECT_EQ(query(u"curated"_s, u"emails"_s).size(), 0u);
    EXPECT_EQ(query(u"incoming"_s, u"emails"_s).size(), 2u);
}

TEST_F(KnowledgeBaseServiceTest, SectionIsCheckedBeforeKindAndFailuresWriteNothing)
{
    const QString badSection = u"Exception: Knowledge base section \"%1\" is invalid \u2014 use "
                               "only letters, numbers, \"_\", and \"-\"."_s;
    const QString badKind = u"Exception: Knowledge base kind \"%1\" is invalid \u2014 use "
                            "\"incoming\" or \"curated\"."_s;
    const QString empty = u"Exception: Knowledge base section must not be empty."_s;
    // The rows with both arguments bad fix the order of the checks: "bogus" with an empty section
    // reports the section, not the kind. Messages quote the trimmed name, so " a b " appears as "a
    // b". Kinds are case-sensitive, which is why "Incoming" is refused.
    const struct
    {
        QString kind;
        QString section;
        QString error;
    } cases[] = {
        {u"Incoming"_s, u"emails"_s, badKind.arg(u"Incoming"_s)},
        {u""_s, u"emails"_s, badKind.arg(QString())},
        {u"incoming"_s, u"  "_s, empty},
        {u"bogus"_s, u""_s, empty},
        {u"incoming"_s, u"a b"_s, badSection.arg(u"a b"_s)},
        {u"bogus"_s, u" a b "_s, badSection.arg(u"a b"_s)},
        {u"curated"_s, u"../x"_s, badSection.arg(u"../x"_s)},
        {u"curated"_s, u"caf\u00e9"_s, badSection.arg(u"caf\u00e9"_s)},
        {u"curated"_s, u"x\n"_s + u"y"_s, badSection.arg(u"x\ny"_s)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((c.kind + u'|' + c.section).toStdString());
        EXPECT_EQ(errorOf(kb().publishToKb(u"a1"_s, c.kind, c.section, Json{{"k", 1}})), c.error);
        EXPECT_EQ(errorOf(kb().queryKb(c.kind, c.section)), c.error);
    }
    // This must come before the publish below, which succeeds and writes under this folder.
    EXPECT_FALSE(FileIo::exists(agentsRoot() + u"/kb"_s));
    // Covers each class of permitted character, and shows that an event without any fields of its
    // own is accepted.
    EXPECT_EQ(errorOf(kb().publishToKb(u"a1"_s, u"curated"_s, u"A-z_09"_s, Json::object())),
              QString());
}

TEST_F(KnowledgeBaseServiceTest, QuerySkipsBadLinesAtEveryLineEnd)
{
    // Mixes CRLF, LF and lone CR endings, with no ending after the last object. Blank lines,
    // unparsable text and valid JSON that isn't an object are skipped without losing the objects
    // around them, so ids 1 to 4 come back in file order.
    FileIo::writeBytesAtomic(logPath(u"incoming"_s, u"feed"_s), "{\"id\":1}\r\n"
                                                                "\n"
                                                                "   \r\n"
                                                                "not json\n"
                                                                "[1,2]\n"
                                                                "\"text\"\n"
                                                                "{\"id\":2}\r{\"id\":3}\r"
                                                                "{\"id\":4}");
    const std::vector<Json> events = query(u"incoming"_s, u"feed"_s);
    ASSERT_EQ(events.size(), 4u);
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i], (Json{{"id", i + 1}}));
    }
    EXPECT_TRUE(query(u"incoming"_s, u"never"_s).empty());
}

TEST_F(KnowledgeBaseServiceTest, FiltersCompareByValue)
{
    // Events 1 to 3 vary number type, string against number, and null against absent. Events 4 to
    // 6 vary key order, an extra nested key and array order. Event 7 holds the largest unsigned
    // 64-bit value, whose bits read as signed are -1, so the filter {"big":-1} catches a
    // comparison that merely casts.
    FileIo::writeBytesAtomic(
        logPath(u"curated"_s, u"facts"_s),
        "{\"id\":1,\"message_id\":\"m1\",\"count\":1.0,\"ok\":true}\n"
        "{\"id\":2,\"message_id\":\"m2\",\"count\":1,\"x\":null}\n"
        "{\"id\":3,\"message_id\":\"m1\",\"count\":\"1\",\"x\":0}\n"
        "{\"id\":4,\"source_ref\":{\"section\":\"emails\",\"ids\":[1,2.0]}}\n"
        "{\"id\":5,\"source_ref\":{\"ids\":[1,2],\"section\":\"emails\",\"more\":1}}\n"
        "{\"id\":6,\"source_ref\":{\"ids\":[2,1],\"section\":\"emails\"}}\n"
        "{\"id\":7,\"big\":18446744073709551615,\"neg\":-1}\n");
    // A null filter value matches an absent key too, so {"x":null} leaves out only event 3, where
    // x is 0. Nested objects must match whole: [1,2] equals [1,2.0] in event 4, but the extra key
    // rules out event 5 and the reversed array event 6.
    const struct
    {
        const char *filter;
        std::vector<int> ids;
    } cases[] = {
        {"null", {1, 2, 3, 4, 5, 6, 7}},
        {"{}", {1, 2, 3, 4, 5, 6, 7}},
        {R"({"message_id":"m1"})", {1, 3}},
        {R"({"count":1})", {1, 2}},
        {R"({"count":1.0})", {1, 2}},
        {R"({"count":"1"})", {3}},
        {R"({"ok":true})", {1}},
        {R"({"ok":"true"})", {}},
        {R"({"x":null})", {1, 2, 4, 5, 6, 7}},
        {R"({"x":0,"message_id":"m1"})", {3}},
        {R"({"x":false})", {}},
        {R"({"source_ref":{"ids":[1,2],"section":"emails"}})", {4}},
        {R"({"source_ref":{"section":"emails"}})", {}},
        {R"({"source_ref":[1,2]})", {}},
        {R"({"big":18446744073709551615})", {7}},
        {R"({"big":-1})", {}},
        {R"({"neg":-1.0})", {7}},
        {R"({"missing":"m1"})", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.filter);
        const Json filter = Json::parse(c.filter);
        std::vector<int> ids;
        // The "null" row stands for passing no filter at all, and must give the same result as the
        // empty object.
        for (const Json &event : query(u"curated"_s, u"facts"_s,
                                       filter.is_null() ? std::nullopt : std::optional(filter))) {
            ids.push_back(event["id"].get<int>());
        }
        EXPECT_EQ(ids, c.ids);
    }
}

TEST_F(KnowledgeBaseServiceTest, RefusesNonObjectsAndPassesFileErrorsOn)
{
    EXPECT_EQ(errorOf(kb().publishToKb(u"a1"_s, u"incoming"_s, u"s"_s, Json::array())),
              u"Invalid argument(s): A knowledge base event must be a JSON object."_s);
    EXPECT_EQ(errorOf(kb().queryKb(u"incoming"_s, u"s"_s, Json("m1"))),
              u"Invalid argument(s): A knowledge base filter must be a JSON object."_s);
    EXPECT_FALSE(FileIo::exists(agentsRoot() + u"/kb"_s));

    // A folder in the way of the section file reaches the caller.
    FileIo::ensureDirectory(logPath(u"incoming"_s, u"s"_s));
    // Only the presence of an error is checked, not its wording. The query must fail here too,
    // unlike for a section whose file doesn't exist, which yields no events.
    EXPECT_FALSE(
        errorOf(kb().publishToKb(u"a1"_s, u"incoming"_s, u"s"_s, Json::object())).isEmpty());
    EXPECT_FALSE(errorOf(kb().queryKb(u"incoming"_s, u"s"_s)).isEmpty());
}

} // namespace
