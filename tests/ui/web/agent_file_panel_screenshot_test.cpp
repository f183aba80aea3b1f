/*
 * Renders the file panel of an agent in the dark theme and checks the result by its pixels as well
 * as its widget state. One test opens a JSON file in the text editor, the other an HTML file in a
 * web preview. Both write the file first, build the panel through the fixture, wait until the
 * content is there and only then take the screenshot. Pixel counts are mostly lower bounds, so
 * small differences in font drawing do not matter.
 */
#include "models/file_io.h"
#include "models/timestamp.h"
#include "report_test_support.h"
#include "services/config/app_paths.h"
#include "ui/panes/agent_file_panel.h"
#include "ui/web/html_file_webview.h"
#include "ui/web/web_engine_view_controller.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/progress_button.h"
#include "ui/widgets/segmented_choice.h"
#include "ui/widgets/theme_roles.h"
#include "widget_screenshot.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QWebEngineView>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

class AgentFilePanelScreenshotTest : public test::WebViewsTest
{
protected:
    // Builds a panel for agent a1 showing the named file, which must already be in its files
    // folder. The panel gets a factory for previews: it returns the web view together with a
    // function that passes on path, counter and folder, so the panel can update the preview
    // without knowing its type.
    AgentFilePanel *panel(const QString &fileName)
    {
        auto *panel = new AgentFilePanel(AppPaths::instance(), {}, {}, [this] {
            auto *view = new HtmlFileWebview([this](const QUrl &url) { m_links->open(url); });
            return FilePreview{view,
                               [view](const QString &path, int counter, const QString &folder) {
                                   view->setInputs(path, counter, folder);
                               }};
        });
        // A fixed creation time keeps the agent the same on every run.
        auto agent =
            std::make_shared<Agent>(u"a1"_s, u"Sales"_s, Timestamp::fromMillisSinceEpoch(0, true));
        panel->setInputs(agent, fileName, QString(), 0, nullptr);
        return panel;
    }

    // Pixels far from the surface colour: text and drawn content.
    static int inkIn(const test::WidgetScreenshot &shot, const QWidget *widget)
    {
        // Measured against the surface of the current theme, so the count works in any theme. The
        // distance of 60 leaves out the surface itself and shades close to it.
        const QColor surface = ThemeRoles::current().surface;
        return shot.countPixels(shot.rectOf(widget),
                                [&](QColor c) { return test::colorDistance(c, surface) > 60; });
    }
};

TEST_F(AgentFilePanelScreenshotTest, AJsonFileInTheEditorInTheDarkTheme)
{
    // Written on a single line, so the line breaks and indentation expected in the editor can only
    // come from the panel.
    FileIo::writeTextAtomic(
        agentsRoot() + u"/a1/files/pricing.json"_s,
        uR"({"region":"East","currency":"EUR","tiers":[{"name":"basic","price":9.5},)"
        uR"({"name":"pro","price":29}],"active":true})"_s);
    AgentFilePanel *view = panel(u"pricing.json"_s);
    test::WidgetScreenshot shot(view, QSize(820, 520));
    ASSERT_TRUE(test::waitUntil([&] { return !view->controller().isLoading(); }));
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"agent_file_panel_json_dark"_s).toStdString());
    for (const QWidget *part :
         {static_cast<QWidget *>(view->title()), static_cast<QWidget *>(view->subtitle()),
          static_cast<QWidget *>(view->saveButton()), static_cast<QWidget *>(view->editor())}) {
        EXPECT_TRUE(shot.shows(part)) << part->objectName().toStdString();
    }
    // JSON has no preview to switch to, so the choice between preview and editor stays hidden.
    EXPECT_FALSE(view->modeSwitch()->isVisible());
    // Two spaces of indentation, one space after the colon, and "region" still first: formatting
    // must not reorder the keys.
    EXPECT_TRUE(view->editor()->toPlainText().startsWith(u"{\n  \"region\": \"East\",\n"_s));
    // Title, subtitle and the indented text are drawn on a dark editor.
    EXPECT_GT(inkIn(shot, view->title()), 100);
    EXPECT_GT(inkIn(shot, view->subtitle()), 30);
    EXPECT_GT(inkIn(shot, view->editor()), 800);
    const QRect editor = shot.rectOf(view->editor());
    // A point 20 pixels in from the corner lies clear of the frame and of the short text, so it
    // shows the plain editor background. Lightness runs from 0 to 255.
    EXPECT_LT(shot.colorAt(editor.bottomRight() - QPoint(20, 20)).lightness(), 80);
    // The editor starts 12 below the header, 16 in from the pane's edges.
    EXPECT_EQ(editor.left(), 16);
    // QRect::bottom() is the last row inside the rectangle, hence the 1 to reach the first row
    // below the subtitle before the gap of 12.
    EXPECT_EQ(editor.top(), shot.rectOf(view->subtitle()).bottom() + 1 + 12);
}

TEST_F(AgentFilePanelScreenshotTest, AnHtmlFileInPreviewInTheDarkTheme)
{
    FileIo::writeTextAtomic(
        agentsRoot() + u"/a1/files/weekly report.html"_s,
        u"<html><body style=\"font-family: sans-serif; background: #ffffff; margin: 32px\">"
        "<h1 style=\"color: #1565c0\">Weekly sales</h1><p>Total: <strong>1,234</strong></p>"
        "</body></html>"_s);
    AgentFilePanel *view = panel(u"weekly report.html"_s);
    test::WidgetScreenshot shot(view, QSize(820, 520));
    // The preview is created only when the panel needs it, so it is null at first and the cast
    // below must wait.
    ASSERT_TRUE(test::waitUntil([&] { return view->preview() != nullptr; }));
    auto *preview = static_cast<HtmlFileWebview *>(view->preview());
    ASSERT_TRUE(test::waitUntil([&] { return preview->controller().isInitialized(); },
                                std::chrono::seconds(30)));
    // An initialised engine may still be loading the file, so the document itself is asked for its
    // state.
    ASSERT_TRUE(test::waitUntil([&] {
        return QCoro::waitFor(preview->webView().runScript(u"document.readyState"_s))
               == u"complete"_s;
    }));
    // The engine has drawn the page's heading.
    ASSERT_TRUE(test::waitUntil([&] {
        // A complete document need not be painted yet, so the view is grabbed until the heading's
        // blue appears. Every second pixel in both directions is sampled, about a quarter of them,
        // so 50 hits stand for some 200 blue pixels.
        const QImage image = preview->webView().view()->grab().toImage();
        int blue = 0;
        for (int y = 0; y < image.height(); y += 2) {
            for (int x = 0; x < image.width(); x += 2) {
                blue += test::colorDistance(image.pixelColor(x, y), QColor(0x15, 0x65, 0xc0)) < 40;
            }
        }
        return blue > 50;
    }));
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"agent_file_panel_html_preview_dark"_s).toStdString());
    EXPECT_TRUE(shot.shows(view->modeSwitch()));
    EXPECT_TRUE(shot.shows(preview));
    EXPECT_FALSE(view->editor()->isVisible());
    // An HTML file opens in preview, the first segment, with the editor hidden behind it.
    EXPECT_EQ(view->modeSwitch()->selectedIndex(), 0);
    EXPECT_EQ(view->title()->text(), u"./files/weekly report.html"_s);
    const QRect page = shot.rectOf(preview);
    // The page sets a white background, so over half of the preview must be nearly white even in
    // the dark theme. A blank or dark view would fail here.
    EXPECT_GT(shot.countPixels(page, [](QColor c) { return c.lightness() > 245; }),
              page.width() * page.height() / 2);
    // The selected segment is filled with the primary container colour.
    const QColor container = ThemeRoles::current().primaryContainer;
    // Segment 0 is the selected one, as checked above. The small distance of 20 accepts the fill
    // but not the surface around it.
    EXPECT_GT(shot.countPixels(shot.rectOf(view->modeSwitch()->segment(0)),
                               [&](QColor c) { return test::colorDistance(c, container) < 20; }),
              100);
}

} // namespace
} // namespace tovrin::ui
