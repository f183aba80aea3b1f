/*
 * Takes pictures of the agent page viewer in two states: a page with its data bindings outlined,
 * and a page that does not exist. The controller's display state tells when loading has ended;
 * only then are the overlay button or the message looked at. The overlay is drawn by a script
 * inside the page, so that test checks the document first, then the painted pixels, and last the
 * screenshot.
 */
#include "models/file_io.h"
#include "report_test_support.h"
#include "ui/web/agent_page_viewer.h"
#include "ui/web/round_icon_button.h"
#include "ui/web/web_engine_view_controller.h"
#include "ui/widgets/theme_roles.h"
#include "widget_screenshot.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

using Display = AgentPageViewerController::Display;

class AgentPageViewerScreenshotTest : public test::WebViewsTest
{
protected:
    // Builds a viewer for a page of agent a1, given by its name without folder or extension. Links
    // go to the fixture's opener and not to a real browser.
    AgentPageViewer *viewer(const QString &page)
    {
        auto *viewer = new AgentPageViewer([this](const QUrl &url) { m_links->open(url); });
        viewer->setInputs(u"a1"_s, page, 0);
        return viewer;
    }
};

TEST_F(AgentPageViewerScreenshotTest, APageWithItsDataBindingsShown)
{
    // Three elements carry data-bind (title, total and region), so the overlay must add three
    // labels.
    FileIo::writeTextAtomic(
        agentsRoot() + u"/a1/pages/summary.html"_s,
        u"<html><body style=\"font-family: sans-serif; background: #ffffff; margin: 32px\">"
        "<h1 data-bind=\"title\">Weekly sales</h1>"
        "<p>Total: <strong data-bind=\"total\">1,234</strong></p>"
        "<p>Best region: <span data-bind=\"region\">East</span></p>"
        "<script id=\"__data__\">{}</script></body></html>"_s);
    AgentPageViewer *view = viewer(u"summary"_s);
    test::WidgetScreenshot shot(view, QSize(700, 420));
    ASSERT_TRUE(test::waitUntil([&] { return view->controller().display() == Display::page; },
                                std::chrono::seconds(30)));
    // Clicked only once the page is displayed, since the script needs a loaded document to mark.
    QTest::mouseClick(view->overlayButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] {
        return QCoro::waitFor(view->webView().runScript(
                   u"String(document.querySelectorAll('.__databind_overlay_label__').length)"_s))
               == u"3"_s;
    }));
    // The engine has drawn the overlay's frame.
    ASSERT_TRUE(test::waitUntil([&] {
        // The labels being in the document does not mean they are painted. Sampling one pixel in
        // four, 200 hits stand for about 800 pixels in the overlay's colour, enough for frames and
        // not just stray edges.
        const QImage image = view->webView().view()->grab().toImage();
        int magenta = 0;
        for (int y = 0; y < image.height(); y += 2) {
            for (int x = 0; x < image.width(); x += 2) {
                magenta +=
                    test::colorDistance(image.pixelColor(x, y), QColor(0xff, 0x3d, 0x81)) < 40 ? 1
                                                                                               : 0;
            }
        }
        return magenta > 200;
    }));
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"agent_page_viewer_overlay"_s).toStdString());
    const QRect page = shot.rectOf(view->webView().view());
    // Here every pixel of the screenshot is counted, so the bound of 500 stays below what the
    // sampled wait has already seen.
    EXPECT_GT(
        shot.countPixels(
            page, [](QColor c) { return test::colorDistance(c, QColor(0xff, 0x3d, 0x81)) < 40; }),
        500);
    EXPECT_TRUE(shot.shows(view->overlayButton()));
    const QColor primary = ThemeRoles::current().primary;
    // The button's icon takes the primary colour while the overlay is on. It is thin, so a few
    // matching pixels are enough.
    EXPECT_GT(shot.countPixels(shot.rectOf(view->overlayButton()),
                               [&](QColor c) { return test::colorDistance(c, primary) < 40; }),
              10);
}

TEST_F(AgentPageViewerScreenshotTest, APageThatIsNotThere)
{
    // No file is written for this page, so the lookup has to end in the notFound state.
    AgentPageViewer *view = viewer(u"missing"_s);
    test::WidgetScreenshot shot(view, QSize(600, 400));
    ASSERT_TRUE(test::waitUntil([&] { return view->controller().display() == Display::notFound; },
                                std::chrono::seconds(30)));
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"agent_page_viewer_not_found"_s).toStdString());
    EXPECT_TRUE(shot.shows(view->pageIcon()));
    EXPECT_TRUE(shot.shows(view->messageLabel()));
    EXPECT_EQ(view->messageLabel()->text(), u"Page \"missing\" not found."_s);
    // Without a page there are no bindings to show, so the button must not be offered.
    EXPECT_FALSE(view->overlayButton()->isVisible());
    // The top of the message lies past the icon's last row, so the two are stacked without
    // overlap.
    EXPECT_GT(shot.rectOf(view->messageLabel()).top(), shot.rectOf(view->pageIcon()).bottom());
}

} // namespace
} // namespace tovrin::ui
