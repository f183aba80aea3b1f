/*
 * Checks how an SVG report's size is read from its markup and how the card turns that size into a
 * box on screen. The parser tests call static functions on bare strings and need no widget. The
 * card tests mostly go through show(), which sizes a card, waits for its web view and sizes it
 * again. A drawing with a known size gets a box of its aspect ratio, one without takes the height
 * its document reports, and extreme ratios are clamped.
 */
#include "ui/web/svg_report_renderer.h"

#include "pane_test.h"
#include "report_test_support.h"
#include "ui/web/report_web_view.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

TEST(SvgIntrinsicSizeTest, ReadsTheFirstOpeningTag)
{
    struct Case
    {
        const char *svg;
        std::optional<QSizeF> size;
    };
    // A viewBox of four numbers parted by blanks comes first, and its last two give the size:
    // "-10.5 -20 640.5 480.25" yields 640.5 by 480.25, with the origin ignored. Failing that,
    // width and height must both be positive plain or px numbers; percent and em give none.
    // Attribute names match in either case, but the tag must be a lowercase svg.
    const Case cases[] = {
        {R"(<svg viewBox="0 0 400 200"><rect/></svg>)", QSizeF(400, 200)},
        {R"(<svg viewBox="0,0,400,200"></svg>)", std::nullopt},
        {R"(<svg width="400px" height="200px"></svg>)", QSizeF(400, 200)},
        {R"(<svg width="400" height="200"></svg>)", QSizeF(400, 200)},
        {R"(<svg width="100%" height="200"></svg>)", std::nullopt},
        {R"(<svg width="40em" height="20em"></svg>)", std::nullopt},
        {R"(<svg viewBox='0 0 300 150'></svg>)", QSizeF(300, 150)},
        {R"(<svg VIEWBOX = " 0 0 30 10 "></svg>)", QSizeF(30, 10)},
        {R"(<svg viewBox="-10.5 -20 640.5 480.25"></svg>)", QSizeF(640.5, 480.25)},
        {R"(<svg width='12.5' HEIGHT='4'></svg>)", QSizeF(12.5, 4)},
        // A zero viewBox falls through to the attributes, zero attributes give none.
        {R"(<svg viewBox="0 0 0 200" width="40" height="20"></svg>)", QSizeF(40, 20)},
        {R"(<svg viewBox="0 0 400 0"></svg>)", std::nullopt},
        {R"(<svg width="0" height="20"></svg>)", std::nullopt},
        {R"(<svg viewBox="0 0 1.2.3 5"></svg>)", std::nullopt},
        {R"(<SVG viewBox="0 0 400 200"></SVG>)", std::nullopt},
        {R"(<svgx viewBox="0 0 400 200">)", std::nullopt},
        {R"(<svg viewBox="0 0 400 200")", std::nullopt},
        {"", std::nullopt},
        // The first tag counts, and only what lies inside it.
        {R"(<p>x</p><svg width="8" height="4"><svg viewBox="0 0 400 200"></svg></svg>)",
         QSizeF(8, 4)},
        {R"(<svg><rect width="10" height="10"/></svg>)", std::nullopt},
        // Attributes whose names only end in width or height are no size.
        {R"(<svg stroke-width="2" width="400" height="200"></svg>)", QSizeF(400, 200)},
        {R"(<svg data-width="5" data-height="5"></svg>)", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.svg);
        EXPECT_EQ(SvgReportRenderer::parseIntrinsicSize(QString::fromUtf8(c.svg)), c.size);
    }
}

TEST(SvgIntrinsicSizeTest, ASizeFromAttributesGetsAViewBox)
{
    // Without a viewBox, width and height set only the viewport and the shapes keep their own
    // units, so the drawing could not scale with the card. The 40 by 20 becomes "0 0 40 20", put
    // ahead of the attributes, which stay.
    EXPECT_EQ(SvgReportRenderer::scalableMarkup(u"<svg width=\"40\" height=\"20\"><g/></svg>"_s),
              u"<svg viewBox=\"0 0 40 20\" width=\"40\" height=\"20\"><g/></svg>"_s);
    const QString withViewBox = u"<svg viewBox=\"0 0 4 2\" width=\"40\"></svg>"_s;
    // Markup that already has a viewBox must come back unchanged, even with its height missing, as
    // a second one would repeat the attribute.
    EXPECT_EQ(SvgReportRenderer::scalableMarkup(withViewBox), withViewBox);
}

class SvgReportCardTest : public test::PaneTest
{
protected:
    SvgReportRenderer *show(const QString &svg, int contentWidth)
    {
        SvgReportMessage report;
        report.title = u"Chart"_s;
        report.svg = svg;
        auto *card = new SvgReportRenderer(report, {});
        // The padding sits on both sides, so adding it twice leaves a content area exactly
        // contentWidth wide.
        const int width = contentWidth + 2 * ReportCard::kPadding;
        card->resize(width, card->heightForWidth(width));
        card->show();
        // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
        EXPECT_TRUE(test::waitForLaidOut(card->webView()));
        // The document's height is known only once the view has laid out, so the height is asked
        // for a second time. For a drawing with a size of its own this changes nothing.
        card->resize(width, card->heightForWidth(width));
        return card;
    }
};

TEST_F(SvgReportCardTest, ASizedDrawingFillsABoxOfItsAspectRatio)
{
    SvgReportRenderer *card = show(
        u"<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 400 200\">"
        "<rect x=\"0\" y=\"0\" width=\"400\" height=\"200\" fill=\"rgba(255, 0, 0, 0.5)\"/></svg>"_s,
        600);
    // 600 wide at a ratio of 400 to 200 gives 600 * 200 / 400 = 300.
    EXPECT_EQ(card->contentRect().size(), QSize(600, 300));
    ReportWebView *view = card->webView();
    EXPECT_EQ(view->geometry(), card->contentRect());
    // The rgba() fill is drawn as that colour: half red over the card's tint.
    ASSERT_TRUE(test::waitUntil([&] {
        // Painting can lag behind layout, so the grab is repeated until the centre of the 600 by
        // 300 box turns red. The lead of 60 over green and blue tells the fill from a merely
        // bright background.
        const QColor centre = view->grab().toImage().pixelColor(300, 150);
        return centre.red() > 120 && centre.red() > centre.green() + 60
               && centre.red() > centre.blue() + 60;
    }));
    const QImage image = view->grab().toImage();
    // The drawing reaches the bottom right corner of the box.
    const QColor corner = image.pixelColor(596, 296);
    // The point (596, 296) lies three pixels inside the last one, (599, 299), so a drawing that
    // kept its 400 by 200 size would miss it.
    EXPECT_GT(corner.red(), corner.green() + 60);
}

TEST_F(SvgReportCardTest, OnesWithoutASizeTakeTheirDocumentsHeight)
{
    // None of these yields a size: the first has no size attributes, the second a percentage
    // width, the third a viewBox of three numbers.
    const QString cases[] = {
        u"<svg xmlns=\"http://www.w3.org/2000/svg\"><circle r=\"20\" cx=\"30\" cy=\"30\"/></svg>"_s,
        u"<svg width=\"100%\" height=\"80\"><circle r=\"20\" cx=\"30\" cy=\"30\"/></svg>"_s,
        // Malformed markup: the engine shows what it can.
        u"<svg viewBox=\"0 0 10\"><rect width=\"5\" height=\"5\"<g></svg"_s,
    };
    for (const QString &svg : cases) {
        SCOPED_TRACE(svg.toStdString());
        SvgReportRenderer *card = show(svg, 400);
        ReportWebView *view = card->webView();
        ASSERT_NE(view, nullptr);
        // The box and the view both match the document, so nothing is cut off and no empty strip
        // is left below.
        EXPECT_EQ(card->contentRect().height(), view->documentHeight());
        EXPECT_EQ(view->height(), view->documentHeight());
        delete card;
    }
}

TEST_F(SvgReportCardTest, HugeAndTinySizesStayWithinBounds)
{
    SvgReportMessage report;
    report.svg = u"<svg viewBox=\"0 0 1 100000\"></svg>"_s;
    // The card is never shown here: the size comes from the markup alone, so no document has to
    // load first. Unclamped, this box would be 100000 times as high as it is wide.
    SvgReportRenderer tall(report, {});
    tall.resize(424, tall.heightForWidth(424));
    EXPECT_EQ(tall.contentRect().height(), ReportCard::kMaxContentHeight);
    report.svg = u"<svg viewBox=\"0 0 100000 1\"></svg>"_s;
    SvgReportRenderer flat(report, {});
    flat.resize(424, flat.heightForWidth(424));
    // Less than 424 divided by 100000 rounds to zero, so the floor of one pixel is what keeps the
    // box from vanishing.
    EXPECT_EQ(flat.contentRect().height(), 1);
}

} // namespace
} // namespace tovrin::ui
