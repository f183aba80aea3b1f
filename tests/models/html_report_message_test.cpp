/*
 * Checks how a report given as JSON becomes a stored message, and how a stored message is read
 * back. HtmlReportMessage::normalize() does the demanding part: it refuses certain HTML, reduces
 * documents to their styles and body, cuts long texts, fills in defaults and filters the sources.
 * Most cuts leave a notice, and the notices come in a fixed order ahead of those the input brought
 * along. fromJson() takes stored data largely as it finds it, so the two entry points are tested
 * apart. Tables of named cases drive most tests, with SCOPED_TRACE naming the case that failed.
 */
#include "models/html_report_message.h"

#include "models/exceptions.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

// Counts UTF-16 units, the same measure as QString::size(), so tests can build texts that are
// exactly at a limit or one past it.
QString repeated(char16_t unit, qsizetype count)
{
    return QString(count, QChar(unit));
}

Json notice(const char *code, const char *message)
{
    return Json{{"code", code}, {"message", message}};
}

TEST(HtmlReportMessageTest, RefusesUnsafeOrEmptyHtml)
{
    // Each case names the exact message it expects, which shows not only that the HTML was refused
    // but which rule refused it.
    struct Case
    {
        const char *name;
        QString html;
        QString message;
    };
    const QString empty = u"HTML report requires non-empty html."_s;
    const QString executable =
        u"HTML report contains unsupported executable or embedded content."_s;
    const QString metadata = u"HTML report contains unsupported document metadata."_s;
    const QString handler = u"HTML report contains event handler attributes."_s;
    const QString scheme = u"HTML report contains unsafe URL schemes."_s;
    const QString remote = u"HTML report contains remote assets."_s;
    const QString css = u"HTML report contains unsafe CSS."_s;
    // The rules look at the text rather than a parsed page, so "onward =" in plain prose counts as
    // an event handler. Letter case, spaces inside a closing tag, a slash before an attribute and
    // a missing space after a quoted value make no difference. Where two rules match, the earlier
    // one decides: the case with both a script tag and an onclick reports the tag. A document with
    // nothing in its body is refused as empty, even if its head has a title.
    const Case cases[] = {
        {"blank", u"  \n "_s, empty},
        {"only a head", u"<head><title>T</title></head>"_s, empty},
        {"doctype and empty body", u"<!DOCTYPE html><html><body>  </body></html>"_s, empty},
        {"script", u"<p>x</p><script>alert(1)</script>"_s, executable},
        {"spaced closing iframe", u"<p>x</p>< / IFRAME>"_s, executable},
        {"foreignObject", u"<svg><foreignObject></foreignObject></svg>"_s, executable},
        {"canvas", u"<Canvas id=c></Canvas>"_s, executable},
        {"stray closing meta", u"<p>x</p></meta>"_s, executable},
        {"tag rule comes first", u"<script></script><p onclick=\"x()\">x</p>"_s, executable},
        {"meta refresh", u"<meta http-equiv='Refresh' content='0'><p>x</p>"_s, metadata},
        {"onclick", u"<p onclick=\"go()\">x</p>"_s, handler},
        {"handler after a slash", u"<svg/onload=alert(1)></svg>"_s, handler},
        {"handler after a quoted value", u"<a href=\"#\"onclick=\"go()\">x</a>"_s, handler},
        {"plain text that reads like a handler", u"<p>go onward = forward</p>"_s, handler},
        {"javascript link", u"<a href=\"JavaScript:alert(1)\">x</a>"_s, scheme},
        {"data image", u"<img src = 'data:image/png;base64,AA'>"_s, scheme},
        {"xlink file", u"<svg><use xlink:href=file:///etc/passwd /></svg>"_s, scheme},
        {"remote image", u"<img src=\"https://example.com/a.png\">"_s, remote},
        {"remote poster", u"<img poster='http://example.com/a.png'>"_s, remote},
        {"inline url(", u"<div style=\"background: URL (x.png)\">x</div>"_s, css},
        {"import", u"<style>@import 'x.css';</style><p>x</p>"_s, css},
        {"expression", u"<div style=\"width: expression(alert(1))\">x</div>"_s, css},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            HtmlReportMessage::normalize(Json{{"title", "T"}, {"html", c.html}});
            // Reached only if nothing was thrown. It records a failure without ending the loop, so
            // the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const FormatException &error) {
            EXPECT_EQ(error.message(), c.message);
        }
    }
    // A missing html key is refused as well, not replaced by a default as a missing title is.
    EXPECT_THROW(HtmlReportMessage::normalize(Json{{"title", "T"}}), FormatException);
}

TEST(HtmlReportMessageTest, ChecksTheCutHtmlAgain)
{
    // "<scripts" passes the first check; cut at 50000 it ends in "<script", a tag on its own.
    const QString html = repeated(u'a', 49993) + u"<scripts>"_s;
    try {
        HtmlReportMessage::normalize(Json{{"html", html}});
        ADD_FAILURE() << "accepted";
    } catch (const FormatException &error) {
        EXPECT_EQ(error.message(),
                  u"HTML report contains unsupported executable or embedded content."_s);
    }
}

TEST(HtmlReportMessageTest, ReducesDocumentsToStylesAndBody)
{
    struct Case
    {
        const char *name;
        QString html;
        QString stored;
    };
    // Style blocks move to the front in their original order, and they and the remaining content
    // are joined by line feeds. In the case with two blocks, the paragraph between them therefore
    // ends up last. Doctype, title, meta and the outer html, head and body tags go, and the outer
    // white space is trimmed. If there are two bodies, only the first counts. Links to remote
    // pages stay, since the rule on remote content concerns loaded assets such as images.
    const Case cases[] = {
        {"whole document",
         u"<!DOCTYPE html>\n<HTML lang=\"en\"><head><title>Hi</title><meta charset=\"utf-8\">"
         "<style>p { color: red; }</style></head><body class=\"x\">\n<p>Hello</p>\n</body></html>"_s,
         u"<style>p { color: red; }</style>\n<p>Hello</p>"_s},
        {"only a style block", u"  <style media=\"all\">h1 { margin: 0 }</style> "_s,
         u"<style media=\"all\">h1 { margin: 0 }</style>"_s},
        {"two style blocks around content", u"<style>a{}</style><p>x</p><STYLE>b{}</STYLE >"_s,
         u"<style>a{}</style>\n<STYLE>b{}</STYLE >\n<p>x</p>"_s},
        {"scaffolding without body element",
         u"<html><head><title>x</title></head><p>kept</p></html>"_s, u"<p>kept</p>"_s},
        {"meta without refresh is dropped", u"<meta name=\"viewport\" content=\"w\"><p>x</p>"_s,
         u"<p>x</p>"_s},
        {"only the first body", u"<body>one</body><body>two</body>"_s, u"one"_s},
        {"links to remote pages and inline svg",
         u"<a href=\"https://example.com\">x</a><svg><circle r=\"1\"/></svg>"_s,
         u"<a href=\"https://example.com\">x</a><svg><circle r=\"1\"/></svg>"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HtmlReportMessage::normalize(Json{{"html", c.html}}).html, c.stored);
    }
}

TEST(HtmlReportMessageTest, CutsLongTextsWithNotices)
{
    struct Case
    {
        const char *key;
        qsizetype limit;
        // The single notice expected once the text is one unit over the limit.
        Json notice;
    };
    const Case cases[] = {
        {"title", 120, notice("title_truncated", "Title limited to 120 characters.")},
        {"summary", 500, notice("summary_truncated", "Summary limited to 500 characters.")},
        {"fallbackText", 2000,
         notice("fallback_text_truncated", "Fallback text limited to 2000 characters.")},
        {"html", 50000, notice("html_truncated", "HTML limited to 50000 characters.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        // Built anew for each case, so only one text is too long and exactly one notice can
        // result.
        Json object = {{"title", "T"}, {"html", "<p>x</p>"}};

        // A text exactly at the limit passes unchanged and without a notice. One unit more, for
        // example 121 for the title, is cut back to 120 and reported.
        object[c.key] = repeated(u'x', c.limit);
        HtmlReportMessage report = HtmlReportMessage::normalize(object);
        // Going through toJson() lets the case's key pick the field, so one loop serves all four.
        EXPECT_EQ(report.toJson()[c.key].get<QString>().size(), c.limit);
        EXPECT_TRUE(report.notices.empty());

        object[c.key] = repeated(u'x', c.limit + 1);
        report = HtmlReportMessage::normalize(object);
        EXPECT_EQ(report.toJson()[c.key].get<QString>(), repeated(u'x', c.limit));
        EXPECT_EQ(report.notices, std::vector<Json>{c.notice});
    }
}

TEST(HtmlReportMessageTest, NoticesFollowTheStepsThenTheModelsOwn)
{
    // Every text is one unit too long, so all four cuts report. Their notices follow the order
    // title, summary, fallback text, html. Of the three notices supplied, only the object
    // survives, with its unknown key "extra" untouched; the string and the number are dropped.
    const Json object = {
        {"title", repeated(u't', 121)},
        {"summary", repeated(u's', 501)},
        {"fallbackText", repeated(u'f', 2001)},
        {"html", repeated(u'h', 50001)},
        {"notices", Json::array({"plain text", Json{{"code", "model"}, {"extra", {1, 2}}}, 3})},
    };
    const HtmlReportMessage report = HtmlReportMessage::normalize(object);
    const std::vector<Json> expected = {
        notice("title_truncated", "Title limited to 120 characters."),
        notice("summary_truncated", "Summary limited to 500 characters."),
        notice("fallback_text_truncated", "Fallback text limited to 2000 characters."),
        notice("html_truncated", "HTML limited to 50000 characters."),
        Json{{"code", "model"}, {"extra", {1, 2}}},
    };
    EXPECT_EQ(report.notices, expected);
}

TEST(HtmlReportMessageTest, CutNeverSplitsACharacter)
{
    // 119 units and a two-unit emoji: keeping 120 units would leave half the emoji.
    const QString title = repeated(u'a', 119) + u"😀"_s;
    const HtmlReportMessage report =
        HtmlReportMessage::normalize(Json{{"title", title}, {"html", "<p>x</p>"}});
    // The emoji goes as a whole, which leaves 119 units, one below the limit, and the cut is still
    // reported.
    EXPECT_EQ(report.title, repeated(u'a', 119));
    ASSERT_EQ(report.notices.size(), 1u);
    EXPECT_EQ(report.notices[0]["code"], "title_truncated");
}

TEST(HtmlReportMessageTest, DefaultsAndTrimming)
{
    struct Case
    {
        const char *name;
        Json object;
        QString title;
        QString summary;
        QString fallbackText;
    };
    // A blank or missing title becomes "HTML Report". A blank or missing fallback text takes the
    // summary if there is one, otherwise the title. In the second case " Sum " is trimmed and
    // serves as both summary and fallback. A null summary counts as missing, while numbers and
    // booleans are turned into text.
    const Case cases[] = {
        {"all absent", Json{{"html", "<p>x</p>"}}, u"HTML Report"_s, {}, u"HTML Report"_s},
        {"blank title, summary as fallback",
         Json{{"title", "  "}, {"summary", " Sum "}, {"html", "<p>x</p>"}}, u"HTML Report"_s,
         u"Sum"_s, u"Sum"_s},
        {"title as fallback",
         Json{{"title", " T "}, {"summary", nullptr}, {"html", "<p>x</p>"}},
         u"T"_s,
         {},
         u"T"_s},
        {"blank fallback takes the default",
         Json{{"title", "T"}, {"fallbackText", " "}, {"html", "<p>x</p>"}},
         u"T"_s,
         {},
         u"T"_s},
        {"values turned into text", Json{{"title", 42}, {"summary", true}, {"html", "<p>x</p>"}},
         u"42"_s, u"true"_s, u"true"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const HtmlReportMessage report = HtmlReportMessage::normalize(c.object);
        EXPECT_EQ(report.title, c.title);
        EXPECT_EQ(report.summary, c.summary);
        EXPECT_EQ(report.fallbackText, c.fallbackText);
    }
}

TEST(HtmlReportMessageTest, NormalisesSources)
{
    // Only the first ten entries are considered, and dropped ones count towards the ten. Of those,
    // the two with javascript and data addresses, the one without a title and the plain string
    // fall away, which leaves six; the eleventh and twelfth are never reached. The address check
    // ignores case and leading spaces, and it discards the whole source, not just its link.
    Json sources = Json::array({
        Json{{"title", " Spec "},
             {"kind", "file"},
             {"description", "d"},
             {"uri", " ./files/a.md "},
             {"extra", 1}},
        Json{{"title", "Evil"}, {"uri", "  JaVaScRiPt:alert(1)"}},
        Json{{"title", "Data"}, {"uri", "DATA:text/plain,x"}},
        Json{{"title", ""}, {"uri", "https://example.com"}},
        "not an object",
        Json{{"title", "No uri"}, {"uri", ""}},
        Json{{"title", repeated(u't', 130)},
             {"uri", repeated(u'u', 1100)},
             {"description", repeated(u'd', 310)},
             {"kind", repeated(u'k', 50)}},
        Json{{"title", "7"}},
        Json{{"title", "8"}},
        Json{{"title", "9"}},
        Json{{"title", "eleventh"}},
        Json{{"title", "twelfth"}},
    });
    const HtmlReportMessage report =
        HtmlReportMessage::normalize(Json{{"html", "<p>x</p>"}, {"sources", sources}});

    // An empty uri is merely left out, and the unknown key "extra" is gone. Long values are cut to
    // 120 units for the title, 1000 for the uri, 300 for the description and 40 for the kind.
    const Json expected = Json::array({
        Json{{"title", "Spec"}, {"uri", "./files/a.md"}, {"description", "d"}, {"kind", "file"}},
        Json{{"title", "No uri"}},
        Json{{"title", repeated(u't', 120)},
             {"uri", repeated(u'u', 1000)},
             {"description", repeated(u'd', 300)},
             {"kind", repeated(u'k', 40)}},
        Json{{"title", "7"}},
        Json{{"title", "8"}},
        Json{{"title", "9"}},
    });
    EXPECT_EQ(report.toJson()["sources"], expected);
    // Key order is part of the stored form.
    EXPECT_EQ(dumpCompact(report.sources[0]),
              uR"({"title":"Spec","uri":"./files/a.md","description":"d","kind":"file"})"_s);
    // Cuts inside sources are silent, unlike those of the report's own texts.
    EXPECT_TRUE(report.notices.empty());

    // An object where the list should be counts as no sources and does not fail the report.
    EXPECT_TRUE(HtmlReportMessage::normalize(Json{{"html", "x"}, {"sources", Json{{"a", 1}}}})
                    .sources.empty());
}

TEST(HtmlReportMessageTest, StoredPayload)
{
    // Empty summary, sources and notices leave no key behind, while title and fallback text are
    // present with their defaults.
    const HtmlReportMessage minimal = HtmlReportMessage::normalize(Json{{"html", "<p>x</p>"}});
    EXPECT_EQ(
        dumpCompact(minimal.toJson()),
        uR"({"type":"text/html","version":1,"title":"HTML Report","html":"<p>x</p>","fallbackText":"HTML Report"})"_s);

    // With every field filled, the dump fixes the position of each key, including the optional
    // ones. Reading it back must give an equal message, so a new field has to be handled in both
    // directions.
    const HtmlReportMessage full = HtmlReportMessage::normalize(Json{
        {"title", "T"},
        {"summary", "S"},
        {"html", "<p>x</p>"},
        {"sources", {Json{{"title", "A"}}}},
        {"notices", {Json{{"code", "c"}, {"message", "m"}}}},
        {"fallbackText", "F"},
    });
    EXPECT_EQ(
        dumpCompact(full.toJson()),
        uR"({"type":"text/html","version":1,"title":"T","summary":"S","html":"<p>x</p>","sources":[{"title":"A"}],"notices":[{"code":"c","message":"m"}],"fallbackText":"F"})"_s);
    EXPECT_EQ(HtmlReportMessage::fromJson(full.toJson()), full);
}

TEST(HtmlReportMessageTest, ReadsStoredPayloadsWithoutChecks)
{
    // An empty object yields a default message. normalize() would refuse it for lack of html.
    const HtmlReportMessage empty = HtmlReportMessage::fromJson(Json::object());
    EXPECT_EQ(empty, HtmlReportMessage{});

    // Stored payloads are trusted: no trimming, no checks, values as text, non-objects dropped.
    const HtmlReportMessage read = HtmlReportMessage::fromJson(Json{
        {"type", "ignored"},
        {"title", " T "},
        {"summary", 2.0},
        {"html", "<script></script>"},
        {"sources", Json::array({"x", Json{{"any", true}}})},
        {"notices", "not a list"},
        {"fallbackText", nullptr},
    });
    EXPECT_EQ(read.title, u" T "_s);
    // A number with a fraction part keeps it as text, so 2.0 does not shrink to "2".
    EXPECT_EQ(read.summary, u"2.0"_s);
    EXPECT_EQ(read.html, u"<script></script>"_s);
    EXPECT_EQ(read.sources, (std::vector<Json>{Json{{"any", true}}}));
    EXPECT_TRUE(read.notices.empty());
    // No fallback is derived from the title here, as that happens in normalize().
    EXPECT_EQ(read.fallbackText, QString());
}

} // namespace
