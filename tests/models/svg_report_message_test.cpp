/*
 * Drives SvgReportMessage::normalize with good, bad and oversized input, and checks the stored
 * form that toJson writes and fromJson reads. Normalizing trims the image, checks its root element
 * and content, fills in a missing title and fallback text, and shortens what exceeds the limits,
 * adding a notice for each cut. Refusals arrive as a FormatException whose text names the rule
 * that was broken. The content check has to run a second time after the cut, because shortening
 * can create a forbidden tag.
 */
#include "models/svg_report_message.h"

#include "models/exceptions.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

QString repeatedUnit(char16_t unit, qsizetype count)
{
    return QString(count, QChar(unit));
}

// The rows cover the near misses of each rule. "svgs" must not pass as svg, "< FORM" is caught
// despite the space and the capitals, and an event handler counts after a slash or directly after
// a closing quote, not just after a space. References are checked in quoted and unquoted
// attributes alike, with the scheme in either case.
TEST(SvgReportMessageTest, RefusesUnsafeOrMissingImages)
{
    struct Case
    {
        const char *name;
        Json svg;
        QString message;
    };
    const QString empty = u"SVG report requires non-empty svg."_s;
    const QString root = u"SVG report requires a single <svg> root element."_s;
    const QString executable = u"SVG report contains unsupported executable or embedded content."_s;
    const QString handler = u"SVG report contains event handler attributes."_s;
    const QString reference = u"SVG report contains unsafe or remote URL references."_s;
    const Case cases[] = {
        {"absent", nullptr, empty},
        {"blank", "   ", empty},
        {"no closing tag", "<svg width=\"1\"><rect/>", root},
        {"no opening tag", "<rect/></svg>", root},
        {"svgs is not svg", "<svgs></svgs>", root},
        {"script", "<svg><script>alert(1)</script></svg>", executable},
        {"foreignObject", "<svg><foreignObject/></svg>", executable},
        {"form", "<svg>< FORM></svg>", executable},
        {"onload", "<svg onload=\"x()\"></svg>", handler},
        {"handler after a slash", "<svg/onload=\"x()\"></svg>", handler},
        {"handler after a quoted value", "<svg><a href='#x'onclick=\"x()\">x</a></svg>", handler},
        {"https link", "<svg><a href=\"https://example.com\">x</a></svg>", reference},
        {"xlink data", "<svg><image xlink:href='data:image/png;base64,AA'/></svg>", reference},
        {"file src", "<svg><image src=FILE:///x.png /></svg>", reference},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            SvgReportMessage::normalize(Json{{"title", "T"}, {"svg", c.svg}});
            // Reached only if nothing was thrown; without it an accepted image would let the row
            // pass unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const FormatException &error) {
            EXPECT_EQ(error.message(), c.message);
        }
    }
}

TEST(SvgReportMessageTest, AcceptsCapitalTagsAndCutsLongImages)
{
    // Outer spaces are trimmed but the spelling of the tags is kept. With no title the default is
    // "Chart", and the fallback text is then taken from the title.
    const SvgReportMessage capitals =
        SvgReportMessage::normalize(Json{{"svg", " <SVG viewBox=\"0 0 1 1\"><rect/></SVG > "}});
    EXPECT_EQ(capitals.svg, u"<SVG viewBox=\"0 0 1 1\"><rect/></SVG >"_s);
    EXPECT_EQ(capitals.title, u"Chart"_s);
    EXPECT_EQ(capitals.fallbackText, u"Chart"_s);
    EXPECT_TRUE(capitals.notices.empty());

    // The cut may leave the image without its closing tag; only the safety check runs again.
    const QString svg = u"<svg>"_s + repeatedUnit(u'x', 59989) + u"</svg>"_s;
    // 5 + 59989 + 6 = 60000 units, which is 10000 over the limit, so the cut also removes the
    // closing tag.
    ASSERT_EQ(svg.size(), 60000);
    const SvgReportMessage cut = SvgReportMessage::normalize(Json{
        {"title", repeatedUnit(u't', 121)},
        {"fallbackText", repeatedUnit(u'f', 2001)},
        {"svg", svg},
    });
    EXPECT_EQ(cut.svg, svg.left(50000));
    // Title and fallback text are each one unit over their limit. The order of the notices is part
    // of the expectation: title, fallback text, then image.
    const std::vector<Json> expected = {
        Json{{"code", "title_truncated"}, {"message", "Title limited to 120 characters."}},
        Json{{"code", "fallback_text_truncated"},
             {"message", "Fallback text limited to 2000 characters."}},
        Json{{"code", "svg_truncated"}, {"message", "SVG limited to 50000 characters."}},
    };
    EXPECT_EQ(cut.notices, expected);
}

TEST(SvgReportMessageTest, ChecksTheCutImageAgain)
{
    // "<scripts" passes; cut at 50000 the text ends in "<script".
    const QString svg = u"<svg></svg>"_s + repeatedUnit(u'x', 49982) + u"<scripts>"_s;
    try {
        SvgReportMessage::normalize(Json{{"svg", svg}});
        ADD_FAILURE() << "accepted";
    } catch (const FormatException &error) {
        EXPECT_EQ(error.message(),
                  u"SVG report contains unsupported executable or embedded content."_s);
    }
}

TEST(SvgReportMessageTest, StoredPayload)
{
    // Notices supplied with the input are carried into the report, and the fallback text comes
    // from the title.
    SvgReportMessage report = SvgReportMessage::normalize(
        Json{{"title", "Sales"}, {"svg", "<svg/></svg>"}, {"notices", {Json{{"k", 1}}}}});
    EXPECT_EQ(
        dumpCompact(report.toJson()),
        uR"({"type":"image/svg+xml","version":1,"title":"Sales","svg":"<svg/></svg>","notices":[{"k":1}],"fallbackText":"Sales"})"_s);
    EXPECT_EQ(SvgReportMessage::fromJson(report.toJson()), report);

    // An empty notice list leaves the key out altogether instead of writing an empty array.
    report.notices.clear();
    EXPECT_EQ(
        dumpCompact(report.toJson()),
        uR"({"type":"image/svg+xml","version":1,"title":"Sales","svg":"<svg/></svg>","fallbackText":"Sales"})"_s);
}

} // namespace
