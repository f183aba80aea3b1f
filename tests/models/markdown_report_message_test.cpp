/*
 * Feeds loose JSON to MarkdownReportMessage::normalize and checks what comes out: blank markdown
 * is refused with FormatException, over-long texts are cut and each cut is recorded as a notice,
 * and an absent title or fallback text gets a default. Reports are then written with toJson and
 * compared as exact compact text, so key order counts, and one is read back with fromJson. The
 * tests share only a helper that builds strings of a given length.
 */
#include "models/markdown_report_message.h"

#include "models/exceptions.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

QString repeated(char16_t unit, qsizetype count)
{
    return QString(count, QChar(unit));
}

TEST(MarkdownReportMessageTest, RefusesEmptyMarkdown)
{
    // The whitespace-only value must fail like the empty one, so blankness is judged after
    // trimming.
    for (const Json &markdown : {Json(nullptr), Json(""), Json(" \n\t")}) {
        SCOPED_TRACE(markdown.dump());
        try {
            MarkdownReportMessage::normalize(Json{{"title", "T"}, {"markdown", markdown}});
            ADD_FAILURE() << "accepted";
        } catch (const FormatException &error) {
            EXPECT_EQ(error.message(), u"Markdown report requires non-empty markdown."_s);
        }
    }
}

TEST(MarkdownReportMessageTest, CutsLongTextsWithNotices)
{
    // Each text is one character over its limit, so an off-by-one in any limit shows.
    const MarkdownReportMessage report = MarkdownReportMessage::normalize(Json{
        {"title", repeated(u't', 121)},
        {"markdown", repeated(u'm', 50001)},
        {"fallbackText", repeated(u'f', 2001)},
        {"notices", Json::array({Json{{"code", "model"}}, "dropped"})},
    });
    EXPECT_EQ(report.title, repeated(u't', 120));
    EXPECT_EQ(report.markdown, repeated(u'm', 50000));
    EXPECT_EQ(report.fallbackText, repeated(u'f', 2000));
    // The order matters: notices about cuts come first, in the order title, markdown, fallback
    // text, and the caller's own notices follow. The plain string in the input is not an object,
    // so it disappears without an error.
    const std::vector<Json> expected = {
        Json{{"code", "title_truncated"}, {"message", "Title limited to 120 characters."}},
        Json{{"code", "markdown_truncated"}, {"message", "Markdown limited to 50000 characters."}},
        Json{{"code", "fallback_text_truncated"},
             {"message", "Fallback text limited to 2000 characters."}},
        Json{{"code", "model"}},
    };
    EXPECT_EQ(report.notices, expected);

    // The limits are inclusive: texts of exactly 120, 50000 and 2000 characters raise no notice.
    const MarkdownReportMessage atLimits = MarkdownReportMessage::normalize(Json{
        {"title", repeated(u't', 120)},
        {"markdown", repeated(u'm', 50000)},
        {"fallbackText", repeated(u'f', 2000)},
    });
    EXPECT_TRUE(atLimits.notices.empty());
}

TEST(MarkdownReportMessageTest, DefaultsAndStoredPayload)
{
    // Markdown is not checked for content: a script tag is the renderer's business.
    const MarkdownReportMessage report =
        MarkdownReportMessage::normalize(Json{{"markdown", "  # Hi <script>  "}});
    EXPECT_EQ(report.title, u"Report"_s);
    EXPECT_EQ(report.fallbackText, u"Report"_s);
    EXPECT_EQ(report.markdown, u"# Hi <script>"_s);
    // An empty notice list leaves the "notices" key out altogether.
    EXPECT_EQ(
        dumpCompact(report.toJson()),
        uR"({"type":"text/markdown","version":1,"title":"Report","markdown":"# Hi <script>","fallbackText":"Report"})"_s);

    const MarkdownReportMessage titled =
        MarkdownReportMessage::normalize(Json{{"title", "Weekly"}, {"markdown", "x"}});
    EXPECT_EQ(titled.fallbackText, u"Weekly"_s);

    MarkdownReportMessage withNotices = titled;
    withNotices.notices = {Json{{"code", "c"}, {"message", "m"}}};
    EXPECT_EQ(
        dumpCompact(withNotices.toJson()),
        uR"({"type":"text/markdown","version":1,"title":"Weekly","markdown":"x","notices":[{"code":"c","message":"m"}],"fallbackText":"Weekly"})"_s);
    EXPECT_EQ(MarkdownReportMessage::fromJson(withNotices.toJson()), withNotices);
    // Reading is looser than normalizing a new report: the number 7 is taken in its text form.
    EXPECT_EQ(MarkdownReportMessage::fromJson(Json{{"markdown", 7}}).markdown, u"7"_s);
}

} // namespace
