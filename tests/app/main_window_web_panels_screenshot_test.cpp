/*
 * Checks on real pixels that a page tab and a report card are both drawn by the web panels module
 * inside the main window. The test stores an agent with a report message and a page file, waits
 * for the agents to load, opens the page's tab and then polls screenshots until the colours of
 * both documents appear. Polling is needed because the panels are made and their documents drawn
 * some time after the window shows.
 */
#include "../ui/home/chat_page_fixture.h"
#include "app/web_module.h"
#include "app/web_panel_slot.h"
#include "models/file_io.h"
#include "models/html_report_message.h"
#include "models/timestamp.h"
#include "report_messages.h"
#include "services/agents/agent_service.h"
#include "services/config/app_paths.h"
#include "test_paths.h"
#include "ui/home/editor_panel.h"
#include "ui/home/plan_and_chat_workspace.h"
#include "ui/home/right_chat_pane.h"
#include "ui/home/workspace_view.h"
#include "ui/run_console/chat_panel.h"
#include "ui/run_console/run_console_view.h"
#include "widget_screenshot.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tovrin::ui {
namespace {

using test::waitUntil;

// These two match the #3366cc page background and the #2e9d5a block in the HTML below; change them
// together.
const QColor kPageColour(0x33, 0x66, 0xcc);
const QColor kReportColour(0x2e, 0x9d, 0x5a);

// The first visible child of parent whose class is className.
QWidget *shownChild(QWidget *parent, const char *className)
{
    // Searches the whole subtree, not just direct children. The name is compared with meta-object
    // class names, so it needs its namespace, and subclasses match too.
    for (QWidget *child : parent->findChildren<QWidget *>()) {
        if (child->inherits(className) && child->isVisible()) {
            return child;
        }
    }
    return nullptr;
}

// The main window with the web panels of this build's module.
class MainWindowWebPanelsScreenshotTest : public test_support::ChatPageFixture
{
protected:
    void SetUp() override
    {
        // Comes first, since the next statement uses the page and services of the fixture.
        ChatPageFixture::SetUp();
        m_page->setWebPanels(WebModule::makers(std::make_shared<WebModule>(
            m_services->externalUrlService(), QString::fromUtf8(TOVRIN_WEB_MODULE_PATH))));
    }
};

TEST_F(MainWindowWebPanelsScreenshotTest, APageTabAndAReportCardShowThroughTheModule)
{
    auto agent = std::make_shared<Agent>(u"a1"_s, u"Researcher"_s, Timestamp::now());
    agent->messages.append(test::userMessage(u"Summarise the week's sales."_s));
    const Message reply = test::reportMessage(
        HtmlReportMessage::kType,
        test::htmlReport(u"<h2>Weekly sales</h2>"
                         u"<div style=\"background: #2e9d5a; height: 90px\"></div>"
                         u"<p>Orders rose by a fifth.</p>"_s,
                         u"Weekly sales"_s)
            .toJson());
    agent->messages.append(reply);
    ASSERT_TRUE(signInEarlier());
    QCoro::waitFor(AgentService(AppPaths::instance()).saveAgents({agent}));
    // The path carries the same agent id and page name as the tab id page::a1::summary opened
    // below.
    FileIo::writeTextAtomic(
        agentsRoot() + u"/a1/pages/summary.html"_s,
        u"<html><body style=\"margin: 0; background: #3366cc; color: white;"
        u" font-family: sans-serif\"><h1 style=\"margin: 24px\">Sales this week</h1>"
        u"</body></html>"_s);

    test::WidgetScreenshot shot(m_window, QSize(1400, 860));
    ASSERT_TRUE(waitUntil([&] { return m_page->state().agentsLoaded(); }, 30s));
    m_page->state().openEditorTab(u"page::a1::summary"_s);
    PlanAndChatWorkspace *workspace = m_page->workspaceView()->planAndChat();
    QWidget *left = workspace->leftWorkPane();
    RunConsoleView *console = workspace->rightChatPane()->runConsole()->console();
    QWidget *page = nullptr;
    QWidget *card = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            // Both are looked up afresh on each poll and must be visible in the same pass. Naming
            // the classes as strings spares the test their headers.
            page = shownChild(left, "QWebEngineView");
            card = shownChild(console, "tovrin::ui::HtmlReportRenderer");
            return page && card;
        },
        30s));
    // Both have drawn their documents.
    ASSERT_TRUE(waitUntil(
        [&] {
            // Each poll takes a new picture; a failed one counts as not drawn yet.
            if (!shot.take()) {
                return false;
            }
            const auto matches = [](const QColor &colour) {
                return [colour](QColor c) { return test::colorDistance(c, colour) < 12; };
            };
            const QRect pageArea = shot.rectOf(page);
            // The page must fill over half its area, which leaves room for the heading: of 600 by
            // 800 pixels, more than 240000. The card's block is 90 pixels high, so at one-to-one
            // scale 23 pixels of its width already pass 2000.
            return shot.countPixels(pageArea, matches(kPageColour))
                       > pageArea.width() * pageArea.height() / 2
                   && shot.countPixels(shot.rectOf(card), matches(kReportColour)) > 2000;
        },
        30s));
    // Adds what save returns to the message of any check that fails from here on.
    SCOPED_TRACE(shot.save(u"main_window_page_tab_and_report"_s).toStdString());

    // The viewer was made in its slot after the window's first paint.
    auto *slot = qobject_cast<WebPanelSlot *>(workspace->leftWorkPane()->content());
    ASSERT_NE(slot, nullptr);
    ASSERT_NE(slot->panel(), nullptr);
    EXPECT_STREQ(slot->panel()->metaObject()->className(), "tovrin::ui::AgentPageViewer");
    EXPECT_TRUE(shot.shows(page));
    EXPECT_TRUE(shot.shows(card));
    // The two areas must not overlap: the page ends to the left of where the card begins.
    EXPECT_LT(shot.rectOf(page).right(), shot.rectOf(card).left());
}

} // namespace
} // namespace tovrin::ui
