/*
 * Checks AgentScalarService, which keeps one JSON definition file per scalar and copies published
 * values into subscribed pages. defineScalar creates or redescribes the file, and publishScalar
 * stores a value with its times and then pushes its display text through the page's data-bind
 * keys. notifyPageOpened brings a page up to date from the stored scalars. The tests edit
 * definition and page files directly where the service offers no call for it, and compare both
 * sides afterwards. The clock is fixed, so stored times can be compared as exact text.
 */
#include "services/workspace/agent_scalar_service.h"

#include "coro_test.h"
#include "models/clock.h"
#include "models/file_io.h"
#include "models/timestamp.h"
#include "services/workspace/agent_page_service.h"
#include "test_environment.h"

#include <QFile>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

using test::errorOf;

const QString kScalarAgent = u"a1"_s;

// A page showing "total" and, optionally, "note".
const QString kSummaryPage = u"<h1 data-bind=\"total\"></h1><p data-bind=\"note\" "
                             u"data-optional=\"true\"></p><script id=\"__data__\">{}</script>"_s;

// Runs with a fixed clock whose last three digits, the microseconds, are cut off in stored times:
// .123456 is written as .123Z.
class AgentScalarServiceTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        // 2024-05-06T07:08:09.123456Z
        Clock::setFixedForTesting(
            Timestamp::fromUtc(2024, 5, 6, 7, 8, 9, 123, 456).microsSinceEpoch());
    }

    static AgentScalarService &scalars() { return AgentScalarService::instance(); }

    QString scalarPath(const QString &name) const
    {
        return agentsRoot() + u"/a1/data/scalars/"_s + name + u".json"_s;
    }
    QString pagePath(const QString &name) const
    {
        return agentsRoot() + u"/a1/pages/"_s + name + u".html"_s;
    }
    // Decodes without a strict check, so damaged files can be compared as well; a missing file
    // yields a marker text.
    QString file(const QString &path) const
    {
        return FileIo::exists(path) ? QString::fromUtf8(FileIo::readBytes(path)) : u"<missing>"_s;
    }
    // The contents of the copies kept of the scalar's unreadable definition files.
    QStringList corruptCopies(const QString &name) const
    {
        const QString folder = agentsRoot() + u"/a1/data/scalars"_s;
        QStringList contents;
        // The ends of the copies' names are not checked, only the part up to "corrupt-", so tests
        // rely on the number and contents of the copies.
        for (const QString &entry : FileIo::listEntries(folder)) {
            if (entry.startsWith(name + u".json.corrupt-"_s)) {
                contents.append(file(folder + u"/"_s + entry));
            }
        }
        return contents;
    }
    // Defines the scalar and gives it these subscriptions.
    void defineWith(const QString &name, const char *subscriptions)
    {
        // defineScalar takes no subscriptions, so they are written into the file it has just
        // created. The other keys stay as the service wrote them.
        QCoro::waitFor(scalars().defineScalar(kScalarAgent, name, u"A fact"_s));
        Json json = Json::parse(FileIo::readBytes(scalarPath(name)).toStdString());
        json["subscribed_pages"] = Json::parse(subscriptions);
        FileIo::writeTextAtomic(scalarPath(name), dumpCompact(json));
    }
    QStringList publish(const QString &name, const Json &value,
                        std::optional<QString> asOf = std::nullopt)
    {
        return QCoro::waitFor(scalars().publishScalar(kScalarAgent, name, value, asOf));
    }
    std::string pageData(const QString &name)
    {
        const auto page = QCoro::waitFor(AgentPageService::instance().loadPage(kScalarAgent, name));
        return page ? page->data.dump() : "<none>";
    }
    static QString failure(const QString &message) { return u"Exception: "_s + message; }
    // Returns 0 when the file cannot be examined, a count that an existing file does not have.
    static nlink_t linkCount(const QString &path)
    {
        struct stat info = {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_nlink : 0;
    }
};

TEST(AgentScalarDisplayTest, FormatsValuesForPages)
{
    // Whole numbers are grouped by thousands, and a floating-point value keeps a decimal even if
    // it is whole: 1000.0 gives "1,000.0". Negative zero loses its sign, values in exponent form
    // are not grouped, the text "1234" passes through unchanged, and null becomes empty text. The
    // two integer limits would lose digits if they were formatted by way of a double.
    const struct
    {
        Json value;
        QString text;
    } cases[] = {
        {1234567, u"1,234,567"_s},
        {-1234.5, u"-1,234.5"_s},
        {999, u"999"_s},
        {1000.0, u"1,000.0"_s},
        {0.25, u"0.25"_s},
        {-0.0, u"0.0"_s},
        {123456789012.75, u"123,456,789,012.75"_s},
        {std::numeric_limits<qint64>::min(), u"-9,223,372,036,854,775,808"_s},
        {std::numeric_limits<quint64>::max(), u"18,446,744,073,709,551,615"_s},
        {1e21, u"1e+21"_s},
        {-1e21, u"-1e+21"_s},
        {1.5e-7, u"1.5e-7"_s},
        {-1.5e-7, u"-1.5e-7"_s},
        {true, u"true"_s},
        {"1234", u"1234"_s},
        {nullptr, u""_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(AgentScalarService::formatDisplayValue(c.value), c.text);
    }
}

TEST_F(AgentScalarServiceTest, DefiningKeepsThePublishedValue)
{
    // The blanks around the name are trimmed, so the file is balance.json.
    QCoro::waitFor(scalars().defineScalar(kScalarAgent, u" balance "_s, u"Balance"_s));
    EXPECT_EQ(
        file(scalarPath(u"balance"_s)),
        uR"({"description":"Balance","value":null,"as_of":null,"published_by":null,"recorded_at":null,"subscribed_pages":[]})"_s);

    // The 7 is no valid subscription. It has to survive both the publish and the second
    // definition, so neither may filter the list when rewriting the file.
    defineWith(u"balance"_s, R"([{"page": "p", "bind_key": "k"}, 7])");
    publish(u"balance"_s, 12.5, u"2024-03-01T10:00:00Z"_s);
    // Only the description changes; the value, its times and the subscriptions are carried over.
    QCoro::waitFor(scalars().defineScalar(kScalarAgent, u"balance"_s, u"Money"_s));
    EXPECT_EQ(
        file(scalarPath(u"balance"_s)),
        uR"({"description":"Money","value":12.5,"as_of":"2024-03-01T10:00:00.000Z","published_by":"a1","recorded_at":"2024-05-06T07:08:09.123Z","subscribed_pages":[{"page":"p","bind_key":"k"},7]})"_s);

    // A file that is not a JSON object is redefined as if it were empty, once a copy of it is
    // kept beside it.
    FileIo::writeTextAtomic(scalarPath(u"broken"_s), u"[1"_s);
    QCoro::waitFor(scalars().defineScalar(kScalarAgent, u"broken"_s, u"d"_s));
    EXPECT_EQ(
        file(scalarPath(u"broken"_s)),
        uR"({"description":"d","value":null,"as_of":null,"published_by":null,"recorded_at":null,"subscribed_pages":[]})"_s);
    EXPECT_EQ(corruptCopies(u"broken"_s), QStringList{u"[1"_s});
}

TEST_F(AgentScalarServiceTest, PublishingOverAnUnreadableDefinitionKeepsItAside)
{
    // The text breaks off inside the subscription list, so it cannot be parsed and the page named
    // in it is unknown to the publish.
    const QString damaged = uR"({"description":"Total","subscribed_pages":[{"page":"p")"_s;
    FileIo::writeTextAtomic(scalarPath(u"total"_s), damaged);
    // The damaged file still counts as a defined scalar. Its subscriptions are lost, so there is
    // no page to warn about.
    EXPECT_EQ(publish(u"total"_s, 5), QStringList());
    EXPECT_EQ(
        file(scalarPath(u"total"_s)),
        uR"({"description":null,"value":5,"as_of":"2024-05-06T07:08:09.123Z","published_by":"a1","recorded_at":"2024-05-06T07:08:09.123Z","subscribed_pages":[]})"_s);
    EXPECT_EQ(corruptCopies(u"total"_s), QStringList{damaged});
    // A readable definition is rewritten without a copy.
    publish(u"total"_s, 6);
    // Still the one copy from the first publish, which had replaced the damaged file with a
    // readable one.
    EXPECT_EQ(corruptCopies(u"total"_s).size(), 1);
}

TEST_F(AgentScalarServiceTest, PublishingStoresTheValueWithItsTimes)
{
    // An object without a description is enough to count as defined. The publish writes its fixed
    // set of keys, so "extra" is dropped, and what was absent becomes null or an empty list.
    FileIo::writeTextAtomic(scalarPath(u"count"_s), uR"({"extra":1,"value":3})"_s);
    EXPECT_EQ(publish(u"count"_s, 4), QStringList());
    EXPECT_EQ(
        file(scalarPath(u"count"_s)),
        uR"({"description":null,"value":4,"as_of":"2024-05-06T07:08:09.123Z","published_by":"a1","recorded_at":"2024-05-06T07:08:09.123Z","subscribed_pages":[]})"_s);

    // In March Berlin is one hour ahead of UTC, so midnight on the 1st is 23:00 on the 29th, 2024
    // being a leap year. The second row shows that a space may replace the "T" and that the offset
    // is applied: 12:30 at +02:00 is 10:30 UTC. Text that is no date, blank text and no text at
    // all fall back on the clock.
    const struct
    {
        std::optional<QString> asOf;
        QString stored;
    } cases[] = {
        {u"2024-03-01"_s, u"2024-02-29T23:00:00.000Z"_s}, // local midnight in Europe/Berlin
        {u" 2024-03-01 12:30:00.5+02:00 "_s, u"2024-03-01T10:30:00.500Z"_s},
        {u"next week"_s, u"2024-05-06T07:08:09.123Z"_s},
        {u"   "_s, u"2024-05-06T07:08:09.123Z"_s},
        {std::nullopt, u"2024-05-06T07:08:09.123Z"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.asOf.value_or(u"<none>"_s).toStdString());
        publish(u"count"_s, "x", c.asOf);
        const Json stored = Json::parse(FileIo::readBytes(scalarPath(u"count"_s)).toStdString());
        EXPECT_EQ(stored["as_of"].get<QString>(), c.stored);
        // The recording time comes from the clock, whatever "as of" time was given.
        EXPECT_EQ(stored["recorded_at"], "2024-05-06T07:08:09.123Z");
    }
}

TEST_F(AgentScalarServiceTest, RefusedPublishesWriteNothing)
{
    EXPECT_EQ(errorOf(scalars().publishScalar(kScalarAgent, u"total"_s, 1)),
              failure(u"Scalar \"total\" is not defined. Ask the user to define it first via "
                      u"Planner scalar mode."_s));
    // The refusal must not create the definition as a side effect.
    EXPECT_FALSE(FileIo::exists(scalarPath(u"total"_s)));

    QCoro::waitFor(scalars().defineScalar(kScalarAgent, u"total"_s, u"d"_s));
    const QString before = file(scalarPath(u"total"_s));
    for (const char *value : {R"({"a": 1})", "[1, 2]"}) {
        // The name is passed with blanks around it, but the message shows it trimmed.
        EXPECT_EQ(errorOf(scalars().publishScalar(kScalarAgent, u" total "_s, Json::parse(value))),
                  failure(u"Scalar \"total\" rejected: value must be a plain number, string, or "
                          u"boolean, not an object or array."_s));
    }
    EXPECT_EQ(file(scalarPath(u"total"_s)), before);

    // Publishing, defining and deleting refuse a bad name with the same text.
    const QString invalid =
        u"Scalar name \"a b\" is invalid — use only letters, numbers, \"_\", and \"-\"."_s;
    EXPECT_EQ(errorOf(scalars().publishScalar(kScalarAgent, u"a b"_s, 1)), failure(invalid));
    EXPECT_EQ(errorOf(scalars().defineScalar(kScalarAgent, u"a b"_s, u"d"_s)), failure(invalid));
    EXPECT_EQ(errorOf(scalars().deleteScalar(kScalarAgent, u"a b"_s)), failure(invalid));
    EXPECT_EQ(errorOf(scalars().defineScalar(kScalarAgent, u" "_s, u"d"_s)),
              failure(u"Scalar name must not be empty."_s));
}

TEST_F(AgentScalarServiceTest, PublishingSetsSubscribedPagesAndWarnsForTheOthers)
{
    FileIo::writeTextAtomic(pagePath(u"summary"_s), kSummaryPage);
    // This page exists but declares only "gone", so a subscription to "total" on it cannot be
    // served.
    FileIo::writeTextAtomic(pagePath(u"old"_s), u"<p data-bind=\"gone\"></p>"_s);
    // Of these six entries the first and fifth reach the page, the fifth after trimming " summary
    // ". The blank key and the "junk" text are passed over silently, while the page without the
    // key and the missing page produce a warning.
    defineWith(u"total"_s, R"([{"page": "summary", "bind_key": "total"},
                               {"page": "summary", "bind_key": " "},
                               {"page": "old", "bind_key": "total"},
                               {"page": "missing", "bind_key": "total"},
                               {"page": " summary ", "bind_key": "note"}, "junk"])");

    // Entries that cannot be served do not stop the publish: the value is stored and the remaining
    // keys are set.
    const QStringList warnings = publish(u"total"_s, 1234567);
    EXPECT_EQ(
        warnings,
        (QStringList{u"Page \"old\" no longer declares data-bind key \"total\" — subscription "
                     u"entry for scalar \"total\" was skipped."_s,
                     u"Page \"missing\" no longer declares data-bind key \"total\" — "
                     u"subscription entry for scalar \"total\" was skipped."_s}));
    EXPECT_EQ(pageData(u"summary"_s), R"({"total":"1,234,567","note":"1,234,567"})");
    // The definition keeps the number itself; only pages receive the grouped text.
    EXPECT_EQ(Json::parse(file(scalarPath(u"total"_s)).toStdString())["value"], 1234567);

    publish(u"total"_s, 1234.5);
    EXPECT_EQ(pageData(u"summary"_s), R"({"total":"1,234.5","note":"1,234.5"})");
    publish(u"total"_s, true);
    EXPECT_EQ(pageData(u"summary"_s), R"({"total":"true","note":"true"})");
    // Publishing null clears the value: the pages show empty text and the file stores null.
    publish(u"total"_s, nullptr);
    EXPECT_EQ(pageData(u"summary"_s), R"({"total":"","note":""})");
    EXPECT_EQ(Json::parse(file(scalarPath(u"total"_s)).toStdString())["value"], nullptr);
}

TEST_F(AgentScalarServiceTest, OpeningAPageWritesSubscribedValuesInNameOrder)
{
    FileIo::writeTextAtomic(pagePath(u"summary"_s), kSummaryPage);
    // "a" and "b" both feed "total". Applied in name order, "b" comes last and wins, although it
    // is defined first here.
    defineWith(u"b"_s, R"([{"page": "summary", "bind_key": "total"}])");
    defineWith(u"a"_s, R"([{"page": "summary", "bind_key": "total"},
                           {"page": "summary", "bind_key": "note"}])");
    // This scalar never receives a value, so it must not blank the "note" that "a" supplies.
    defineWith(u"unset"_s, R"([{"page": "summary", "bind_key": "note"}])");
    // Page names are compared with their case, so "Summary" is not the page opened below.
    defineWith(u"other"_s, R"([{"page": "Summary", "bind_key": "note"}])");
    FileIo::writeTextAtomic(pagePath(u"other"_s), kSummaryPage);
    publish(u"a"_s, 1000);
    publish(u"other"_s, "wrong page");
    // Writing the file directly gives "b" a value without a publish, so nothing is pushed to the
    // page at this point.
    FileIo::writeTextAtomic(
        scalarPath(u"b"_s),
        uR"({"value":-5000.25,"subscribed_pages":[{"page":"summary","bind_key":"total"}]})"_s);
    // Resets the page, because publishing "a" has already filled it. What is read below can then
    // only come from opening the page.
    FileIo::writeTextAtomic(pagePath(u"summary"_s), kSummaryPage);

    QCoro::waitFor(scalars().notifyPageOpened(kScalarAgent, u"summary"_s));
    EXPECT_EQ(pageData(u"summary"_s), R"({"total":"-5,000.25","note":"1,000"})");

    // Once the values are in, opening it again does not rewrite the page: a rewrite renames a
    // new file over the old one, which would leave a second link to the old file on its own.
    FileIo::writeTextAtomic(scalarPath(u"b"_s), uR"({"value":1})"_s);
    // Brings in the new value of "b" first, so the next opening has nothing left to change.
    QCoro::waitFor(scalars().notifyPageOpened(kScalarAgent, u"summary"_s));
    const QString link = agentsRoot() + u"/summary-link"_s;
    // A hard link needs both names on the same file system, which is why it is placed under the
    // agents folder too.
    ASSERT_TRUE(::link(QFile::encodeName(pagePath(u"summary"_s)).constData(),
                       QFile::encodeName(link).constData())
                == 0);
    QCoro::waitFor(scalars().notifyPageOpened(kScalarAgent, u"summary"_s));
    // Two links mean that no write took place. Writing "a" and then "b" to "total" one after the
    // other would end in the same text but would still have replaced the file.
    EXPECT_EQ(linkCount(pagePath(u"summary"_s)), 2u);
    publish(u"a"_s, 1001);
    // The new value changes the page, so a new file took its name and the old one is left to the
    // extra link.
    EXPECT_EQ(linkCount(pagePath(u"summary"_s)), 1u);
}

TEST_F(AgentScalarServiceTest, ListsAndDeletesScalars)
{
    EXPECT_TRUE(QCoro::waitFor(scalars().listScalars(kScalarAgent)).isEmpty());
    EXPECT_FALSE(QCoro::waitFor(scalars().hasAnyScalars(kScalarAgent)));
    // The entry with the empty page name is left out of the listed subscriptions.
    defineWith(u"b"_s, R"([{"page": "p", "bind_key": "k"}, {"page": "", "bind_key": "k"}])");
    // "B" and "b" are two scalars with a file each, so this needs a file system that distinguishes
    // case.
    QCoro::waitFor(scalars().defineScalar(kScalarAgent, u"B"_s, u"upper"_s));
    FileIo::writeTextAtomic(scalarPath(u"bad"_s), u"nope"_s);
    FileIo::writeTextAtomic(agentsRoot() + u"/a1/data/scalars/readme.txt"_s, u"{}"_s);

    const QList<AgentScalar> listed = QCoro::waitFor(scalars().listScalars(kScalarAgent));
    // The file that is not JSON and the one with another extension are skipped without an error.
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0].name, u"B"_s);
    EXPECT_EQ(listed[1].name, u"b"_s);
    EXPECT_EQ(listed[1].subscribedPages, (QList<ScalarPageSubscription>{{u"p"_s, u"k"_s}}));
    EXPECT_TRUE(QCoro::waitFor(scalars().hasAnyScalars(kScalarAgent)));

    QCoro::waitFor(scalars().deleteScalar(kScalarAgent, u" b "_s));
    // A scalar that was never defined can be deleted without an error.
    QCoro::waitFor(scalars().deleteScalar(kScalarAgent, u"never"_s));
    EXPECT_EQ(file(scalarPath(u"b"_s)), u"<missing>"_s);
    EXPECT_TRUE(FileIo::isFile(dataHome() + u"/Trash/files/b.json"_s));
}

} // namespace
