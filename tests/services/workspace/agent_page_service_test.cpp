/*
 * Checks AgentPageService against HTML files in an agent's pages folder. The data-bind attributes
 * of a page form its schema, and its __data__ script element holds its JSON. The tests mostly
 * place files directly, run the service's coroutines to completion and compare the file text or
 * the reloaded data. updateData checks a set of fields and merges them, applyScalarBind sets one
 * declared key, and writePage swaps the template while carrying stored data over. The file is the
 * state these calls share, so unchanged text proves that a refused call wrote nothing.
 */
#include "services/workspace/agent_page_service.h"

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

const QString kAgent = u"a1"_s;

// A page showing "total" (required) and "note" (optional), with empty data.
const QString kSummary =
    uR"(<html><body><h1 data-bind="total"></h1><p class="n" data-bind="note" data-optional="true"></p>
<script type="application/json" id="__data__">{}</script>
<script>render();</script></body></html>)"_s;

class AgentPageServiceTest : public test::TestEnvironment
{
protected:
    static AgentPageService &pages() { return AgentPageService::instance(); }

    QString pagesFolder() const { return agentsRoot() + u"/a1/pages"_s; }
    QString pagePath(const QString &name) const
    {
        return pagesFolder() + u"/"_s + name + u".html"_s;
    }
    // Bypasses writePage, so a test controls the exact bytes of the page and no stored data is
    // carried into it.
    void put(const QString &name, const QString &html)
    {
        FileIo::writeTextAtomic(pagePath(name), html);
    }
    // A missing page yields a marker text, so a comparison fails with a readable difference.
    QString html(const QString &name) const
    {
        return FileIo::exists(pagePath(name)) ? FileIo::readUtf8Strict(pagePath(name))
                                              : u"<missing>"_s;
    }
    // The page's data as loaded, compact.
    std::string data(const QString &name)
    {
        const auto page = QCoro::waitFor(pages().loadPage(kAgent, name));
        return page ? page->data.dump() : "<none>";
    }
    // Returns the error text of the update, or an empty string when it succeeds.
    QString update(const QString &name, const char *json)
    {
        return errorOf(pages().updateData(kAgent, name, Json::parse(json)));
    }
    static QString failure(const QString &message) { return u"Exception: "_s + message; }
};

TEST_F(AgentPageServiceTest, UpdatesAreCheckedAgainstTheDeclaredKeys)
{
    put(u"summary"_s, kSummary);
    const QString rejected = u"Page \"summary\" update rejected: data does not match the page "
                             u"schema.\n"_s;
    const QString schemaLines =
        u"Required fields: total.\nOptional fields: note.\nSupply exactly these required fields "
        u"(plus any optional ones you have values for), then retry."_s;

    EXPECT_EQ(update(u"summary"_s, R"({"note": "x"})"),
              failure(rejected + u"Missing required field(s): total.\n"_s + schemaLines));
    // "total" is present here, so the message has no line about missing fields; the unknown ones
    // are listed together.
    EXPECT_EQ(update(u"summary"_s, R"({"total": 5, "extra": 1, "more": 2})"),
              failure(rejected + u"Unknown field(s) not in the page schema: extra, more.\n"_s
                      + schemaLines));
    // With both kinds of fault the missing fields are reported before the unknown ones.
    EXPECT_EQ(update(u"summary"_s, R"({"zzz": 1})"),
              failure(rejected + u"Missing required field(s): total.\n"_s
                      + u"Unknown field(s) not in the page schema: zzz.\n"_s + schemaLines));
    EXPECT_EQ(html(u"summary"_s), kSummary);

    EXPECT_EQ(update(u"summary"_s, R"({"total": 5})"), QString());
    EXPECT_TRUE(html(u"summary"_s).contains(uR"(id="__data__">{"total":5}</script>)"_s));
    // Updates merge into the stored object: "total" is already there and keeps its place, and
    // "note" is appended, although this input names "note" first.
    EXPECT_EQ(update(u"summary"_s, R"({"note": "x", "total": 5})"), QString());
    // Leaving out the optional "note" does not clear it; the "x" from the update before is still
    // stored below.
    EXPECT_EQ(update(u"summary"_s, R"({"total": 6})"), QString());
    EXPECT_TRUE(html(u"summary"_s).contains(uR"(id="__data__">{"total":6,"note":"x"}</script>)"_s));
    EXPECT_EQ(data(u"summary"_s), R"({"total":6,"note":"x"})");
}

TEST_F(AgentPageServiceTest, SchemaRulesForMarksCaseAndEmptyPages)
{
    // Declared once optional and once unmarked: required. Either quote, any case.
    put(u"p"_s, u"<div data-bind='a' data-optional='TRUE'></div><B DATA-BIND=\"b\" "
                u"data-optional=\"false\"></B><i data-bind=\"a\"></i><i data-bind=\"c\" "
                u"Data-Optional=\"true\">"
                u"<script id=\"__data__\">{}</script>"_s);
    // "a" is required because its second element has no optional mark, and "b" because its mark is
    // "false". Only "c" is optional, so an empty update lacks two fields.
    EXPECT_EQ(update(u"p"_s, R"({})"),
              failure(u"Page \"p\" update rejected: data does not match the page schema.\n"
                      u"Missing required field(s): a, b.\nRequired fields: a, b.\nOptional "
                      u"fields: c.\nSupply exactly these required fields (plus any optional ones "
                      u"you have values for), then retry."_s));

    // Without data-bind attributes the schema is empty: a field of any name is unknown, while an
    // empty update is accepted.
    put(u"plain"_s, u"<p>nothing bound</p><script id=\"__data__\">{}</script>"_s);
    EXPECT_EQ(update(u"plain"_s, R"({"x": 1})"),
              failure(u"Page \"plain\" update rejected: data does not match the page schema.\n"
                      u"Unknown field(s) not in the page schema: x.\nRequired fields: (none).\n"
                      u"Optional fields: (none).\nSupply exactly these required fields (plus any "
                      u"optional ones you have values for), then retry."_s));
    EXPECT_EQ(update(u"plain"_s, R"({})"), QString());
}

TEST_F(AgentPageServiceTest, FindsTheDataElementWhateverTheCaseButNotWithSingleQuotes)
{
    put(u"upper"_s, u"<b data-bind=\"k\"></b><SCRIPT type=\"application/json\" ID=\"__DATA__\">"
                    u" {\"k\": 1} </SCRIPT>"_s);
    EXPECT_EQ(data(u"upper"_s), R"({"k":1})");
    EXPECT_EQ(update(u"upper"_s, R"({"k": 2})"), QString());
    // A write replaces everything between the tags, including the blanks around the old JSON, and
    // leaves the spelling of the tags alone.
    EXPECT_EQ(html(u"upper"_s), u"<b data-bind=\"k\"></b><SCRIPT type=\"application/json\" "
                                u"ID=\"__DATA__\">{\"k\":2}</SCRIPT>"_s);

    // The id must stand in double quotes to be found. With single quotes the page reads as having
    // no data, even though a valid object is in it.
    const QString single = u"<b data-bind=\"k\"></b><script id='__data__'>{\"k\": 1}</script>"_s;
    put(u"single"_s, single);
    EXPECT_EQ(data(u"single"_s), "{}");

    // Nothing can be stored there: refused rather than reported as done, and nothing written.
    EXPECT_EQ(update(u"single"_s, R"({"k": 2})"),
              failure(u"Page \"single\" has no data element (<script id=\"__data__\">); ask the "
                      u"planner to add one."_s));
    // applyScalarBind reports a page it cannot write to by returning false, where updateData fails
    // with a message.
    EXPECT_FALSE(QCoro::waitFor(pages().applyScalarBind(kAgent, u"single"_s, u"k"_s, u"2"_s)));
    EXPECT_EQ(html(u"single"_s), single);
}

TEST_F(AgentPageServiceTest, DataThatIsNotAnObjectReadsAsEmptyAndIsReplaced)
{
    // An array cannot hold named fields, so it reads as {} and the update below starts from an
    // empty object instead of failing.
    put(u"p"_s, u"<b data-bind=\"k\"></b><script id=\"__data__\">[1, 2]</script>"_s);
    EXPECT_EQ(data(u"p"_s), "{}");
    EXPECT_EQ(update(u"p"_s, R"({"k": true})"), QString());
    EXPECT_EQ(html(u"p"_s),
              u"<b data-bind=\"k\"></b><script id=\"__data__\">{\"k\":true}</script>"_s);
}

TEST_F(AgentPageServiceTest, ScriptEndingTextInDataStaysDataThroughWritesAndReloads)
{
    put(u"summary"_s, kSummary);
    // Stored as it is, the closing tag in this text would end the data element early and turn the
    // rest into page markup.
    const std::string hostile = "a</script><img src=x onerror=alert(1)><!-- b";
    Json data = Json::object();
    data["total"] = hostile;
    QCoro::waitFor(pages().updateData(kAgent, u"summary"_s, data));
    // The second value goes through the other write path, which has to escape in the same way.
    EXPECT_TRUE(QCoro::waitFor(pages().applyScalarBind(kAgent, u"summary"_s, u"note"_s, u"<i>"_s)));

    const QString stored = html(u"summary"_s);
    EXPECT_FALSE(stored.contains(u"<img"_s));
    EXPECT_TRUE(stored.endsWith(u"<script>render();</script></body></html>"_s));
    // One closing tag belongs to the data element and one to the render script; a third would have
    // come from the data.
    EXPECT_EQ(stored.count(u"</script>"_s), 2);
    const auto page = QCoro::waitFor(pages().loadPage(kAgent, u"summary"_s));
    ASSERT_TRUE(page.has_value());
    // Escaping exists in the file only: parsing the JSON gives back the original characters.
    EXPECT_EQ(page->data["total"], hostile);
    EXPECT_EQ(page->data["note"], "<i>");

    // A template rewrite carries the same data over.
    QCoro::waitFor(pages().writePage(kAgent, u"summary"_s, kSummary));
    EXPECT_EQ(QCoro::waitFor(pages().loadPage(kAgent, u"summary"_s))->data, page->data);
}

TEST_F(AgentPageServiceTest, WritingATemplateCarriesTheOldDataOver)
{
    // "draft" has no data-bind in this template or in kSummary, so it shows whether undeclared
    // data is carried over too.
    const QString withData = u"<h1 data-bind=\"total\"></h1><script id=\"__data__\">"
                             u"{\"total\": 1, \"draft\": \"<b>\"}</script>"_s;
    // A new page keeps its template's own data exactly as written.
    QCoro::waitFor(pages().writePage(kAgent, u"summary"_s, withData));
    EXPECT_EQ(html(u"summary"_s), withData);

    // Changes "total" from 1 to 5 while "draft" stays, which gives the two values that the next
    // template has to receive.
    QCoro::waitFor(pages().updateData(kAgent, u"summary"_s, Json::parse(R"({"total": 5})")));
    QCoro::waitFor(pages().writePage(kAgent, u"summary"_s, kSummary));
    EXPECT_EQ(data(u"summary"_s), R"({"total":5,"draft":"<b>"})");
    EXPECT_TRUE(html(u"summary"_s).contains(uR"(>{"total":5,"draft":"\u003cb>"}</script>)"_s));

    const QString noElement = u"<h1 data-bind=\"total\"></h1>"_s;
    // A template without a data element has no place for the old data, so it is written verbatim
    // and the data is gone.
    QCoro::waitFor(pages().writePage(kAgent, u"summary"_s, noElement));
    EXPECT_EQ(html(u"summary"_s), noElement);

    // The old page has no data now: the new template keeps its own.
    QCoro::waitFor(pages().writePage(kAgent, u"summary"_s, withData));
    EXPECT_EQ(html(u"summary"_s), withData);
}

TEST_F(AgentPageServiceTest, NamesWithSlashesNameNoPage)
{
    put(u"real"_s, kSummary);
    // "../pages/real" would resolve back to real.html, so a call that used the name as a path
    // could overwrite the page or move it to the trash. The comparison after the loop would show
    // that.
    for (const QString &name : {u"../pages/real"_s, u"sub/real"_s, u"sub\\real"_s}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(errorOf(pages().writePage(kAgent, name, kSummary)),
                  failure(u"Page name must not contain \"/\" or \"\\\": "_s + name));
        EXPECT_EQ(data(name), "<none>");
        EXPECT_EQ(update(name, R"({"total": 1})"),
                  failure(u"Page \""_s + name
                          + u"\" does not exist. Ask the planner to create the page template "
                            u"first."_s));
        EXPECT_FALSE(QCoro::waitFor(pages().applyScalarBind(kAgent, name, u"total"_s, u"1"_s)));
        // Deleting under such a name ends without an error and has no effect.
        QCoro::waitFor(pages().deletePage(kAgent, name));
    }
    EXPECT_EQ(html(u"real"_s), kSummary);
    EXPECT_FALSE(FileIo::exists(agentsRoot() + u"/a1/sub"_s));
}

TEST_F(AgentPageServiceTest, AppliesScalarValuesOnlyToDeclaredKeys)
{
    // No page has been written yet: the result is false and not an error.
    EXPECT_FALSE(QCoro::waitFor(pages().applyScalarBind(kAgent, u"summary"_s, u"total"_s, u"1"_s)));
    put(u"summary"_s, kSummary);
    EXPECT_FALSE(QCoro::waitFor(pages().applyScalarBind(kAgent, u"summary"_s, u"other"_s, u"1"_s)));
    EXPECT_EQ(html(u"summary"_s), kSummary);
    // One optional key may be set while the required "total" is still absent; the check for
    // required fields belongs to updateData.
    EXPECT_TRUE(QCoro::waitFor(pages().applyScalarBind(kAgent, u"summary"_s, u"note"_s, u"n"_s)));
    EXPECT_TRUE(
        QCoro::waitFor(pages().applyScalarBind(kAgent, u"summary"_s, u"total"_s, u"1,234"_s)));
    // Scalar values are stored as text, so "1,234" keeps its comma. The keys stand in the order in
    // which they were first set.
    EXPECT_EQ(data(u"summary"_s), R"({"note":"n","total":"1,234"})");
}

TEST_F(AgentPageServiceTest, ListsLoadsAndDeletesPages)
{
    EXPECT_TRUE(QCoro::waitFor(pages().listPages(kAgent)).isEmpty());
    EXPECT_FALSE(QCoro::waitFor(pages().hasAnyPages(kAgent)));
    // The extension counts in any case. The text file and the folder named like a page below must
    // not be listed.
    FileIo::writeTextAtomic(pagesFolder() + u"/Report.HTML"_s, kSummary);
    FileIo::writeTextAtomic(pagesFolder() + u"/notes.txt"_s, u"x"_s);
    FileIo::ensureDirectory(pagesFolder() + u"/folder.html"_s);
    // The byte 0xff never occurs in valid UTF-8. The page is still listed, but with empty data.
    FileIo::writeBytesAtomic(pagePath(u"broken"_s), QByteArray("<p>\xff</p>"));
    put(u"a"_s, u"<script id=\"__data__\">{\"v\":1}</script>"_s);

    const QList<AgentPage> listed = QCoro::waitFor(pages().listPages(kAgent));
    ASSERT_EQ(listed.size(), 3);
    // Names sort by character code, so the capital "R" comes before the small "a".
    EXPECT_EQ(listed[0].name, u"Report"_s);
    EXPECT_EQ(listed[0].path, pagesFolder() + u"/Report.HTML"_s);
    EXPECT_EQ(listed[1].name, u"a"_s);
    EXPECT_EQ(listed[1].data.dump(), R"({"v":1})");
    EXPECT_EQ(listed[2].name, u"broken"_s);
    EXPECT_TRUE(listed[2].data.empty());
    EXPECT_TRUE(QCoro::waitFor(pages().hasAnyPages(kAgent)));

    const auto loaded = QCoro::waitFor(pages().loadPage(kAgent, u"a"_s));
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->path, pagePath(u"a"_s));
    EXPECT_EQ(data(u"missing"_s), "<none>");

    QCoro::waitFor(pages().deletePage(kAgent, u"a"_s));
    // Deleting a page that does not exist is no error.
    QCoro::waitFor(pages().deletePage(kAgent, u"missing"_s));
    EXPECT_EQ(html(u"a"_s), u"<missing>"_s);
    // Deleted pages are moved to the trash folder of the data home, so they can be recovered.
    EXPECT_TRUE(FileIo::isFile(dataHome() + u"/Trash/files/a.html"_s));
}

} // namespace
