/*
 * Drives the page viewer controller against a recording web view and real page files in a test
 * environment. A test sets inputs, shows the controller and waits for loading to end, then
 * compares the display state with the loads and scripts the view recorded. The fixture plays the
 * part of the document: it answers scripts from its own overlay flag, which lets the tests tell
 * the state of the page from the state the controller remembers. Work finishes asynchronously, so
 * most checks follow a waitUntil.
 */
#include "controllers/panes/agent_page_viewer_controller.h"

#include "models/file_io.h"
#include "models/json_support.h"
#include "recording_web_view_controller.h"
#include "services/workspace/agent_page_service.h"
#include "services/workspace/agent_scalar_service.h"
#include "test_environment.h"
#include "wait.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

using Display = AgentPageViewerController::Display;

const QString kAgent = u"a1"_s;
const QString kPage = u"<h1 data-bind=\"total\"></h1><script id=\"__data__\">{}</script>"_s;

// Each test gets a fresh controller and view. The fixture keeps a plain pointer to the view so
// that it can set failures, hold initialisation and read the recorded calls after ownership has
// moved to the controller.
class AgentPageViewerControllerTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        auto view = std::make_unique<test::RecordingWebViewController>();
        // Taken before the move below, after which the local pointer is null.
        m_view = view.get();
        // Stands in for the page's script engine. The overlay script is a toggle, so running it
        // twice switches the overlay off again; any other script is answered with the current
        // state and changes nothing.
        m_view->scriptAnswer = [this](const QString &script) {
            if (script == AgentPageViewerController::overlayScript()) {
                m_overlayInPage = !m_overlayInPage;
                return m_overlayInPage ? u"on"_s : u"off"_s;
            }
            return m_overlayInPage ? u"on"_s : u"off"_s;
        };
        m_controller.emplace(std::move(view));
    }
    void TearDown() override
    {
        // The controller goes first, while the environment it works in still exists.
        m_controller.reset();
        TestEnvironment::TearDown();
    }

    QString pagePath(const QString &name) const
    {
        return agentsRoot() + u"/a1/pages/"_s + name + u".html"_s;
    }
    void writePage(const QString &name) { FileIo::writeTextAtomic(pagePath(name), kPage); }
    // Publishes total = value into the scalar that the page "summary" subscribes to.
    void subscribeTotal(const QString &page)
    {
        AgentScalarService &scalars = AgentScalarService::instance();
        QCoro::waitFor(scalars.defineScalar(kAgent, u"total"_s, u"Total"_s));
        const QString path = agentsRoot() + u"/a1/data/scalars/total.json"_s;
        // The definition written by the service is read back and extended, so the fields it set
        // stay in place and only the subscription and the value change.
        Json json = Json::parse(FileIo::readBytes(path).toStdString());
        json["subscribed_pages"] = Json::array({Json{{"page", page}, {"bind_key", "total"}}});
        json["value"] = 1234;
        FileIo::writeTextAtomic(path, dumpCompact(json));
    }
    // Waits for the end of loading, not for success, so it also serves tests that expect notFound
    // or error. The ASSERT returns from this helper only; the calling test goes on after a
    // timeout.
    void showAndSettle(const AgentPageViewerController::Inputs &inputs)
    {
        m_controller->setInputs(inputs);
        m_controller->show();
        ASSERT_TRUE(test::waitUntil([&] { return !m_controller->isLoading(); }));
    }

    // Not owned. The view belongs to m_controller, so this must not be used after the reset in
    // TearDown.
    test::RecordingWebViewController *m_view = nullptr;
    std::optional<AgentPageViewerController> m_controller;
    // What the simulated document shows, which can differ from isOverlayShown() after a reload.
    bool m_overlayInPage = false;
};

TEST_F(AgentPageViewerControllerTest, WritesSubscribedValuesBeforeTheViewLoadsThePage)
{
    writePage(u"summary"_s);
    subscribeTotal(u"summary"_s);
    QString fileWhenLoaded;
    // Reads the file at the moment of the load. A check after the load could not tell whether the
    // values were written before or after the view opened the page.
    m_view->onLoad = [&](const QUrl &url) {
        fileWhenLoaded = QString::fromUtf8(FileIo::readBytes(url.toLocalFile()));
    };
    EXPECT_EQ(m_controller->display(), Display::busy);
    showAndSettle({.agentId = kAgent, .pageName = u"summary"_s});
    ASSERT_EQ(m_view->loads.size(), 1);
    EXPECT_EQ(m_view->loads[0], QUrl::fromLocalFile(pagePath(u"summary"_s)));
    // The number 1234 reaches the page as formatted text with a thousands separator.
    EXPECT_TRUE(fileWhenLoaded.contains(u"\"total\":\"1,234\""_s)) << fileWhenLoaded.toStdString();
    // The view's file root is the agent's folder, one level above pages.
    EXPECT_EQ(m_view->fileRoot, agentsRoot() + u"/a1"_s);
    EXPECT_EQ(m_controller->display(), Display::page);

    // One load per change of agent, page or counter; the same inputs load nothing.
    m_controller->setInputs({.agentId = kAgent, .pageName = u"summary"_s});
    m_controller->setInputs({.agentId = kAgent, .pageName = u"summary"_s, .refreshCounter = 1});
    ASSERT_TRUE(test::waitUntil([&] { return !m_controller->isLoading(); }));
    // One load from showAndSettle and one from the raised counter; the call with unchanged inputs
    // added none.
    EXPECT_EQ(m_view->loads.size(), 2);
}

TEST_F(AgentPageViewerControllerTest, AMissingPageIsNotFoundUntilItComesBack)
{
    showAndSettle({.agentId = kAgent, .pageName = u"gone"_s});
    EXPECT_EQ(m_controller->display(), Display::notFound);
    EXPECT_EQ(m_controller->notFoundText(), u"Page \"gone\" not found."_s);
    EXPECT_TRUE(m_view->loads.isEmpty());

    writePage(u"gone"_s);
    m_controller->setInputs({.agentId = kAgent, .pageName = u"gone"_s, .refreshCounter = 1});
    ASSERT_TRUE(test::waitUntil([&] { return !m_controller->isLoading(); }));
    EXPECT_EQ(m_controller->display(), Display::page);
    QFile::remove(pagePath(u"gone"_s));
    // Raising the counter makes the controller look at the disk again, so a page that was shown
    // can turn into notFound.
    m_controller->setInputs({.agentId = kAgent, .pageName = u"gone"_s, .refreshCounter = 2});
    ASSERT_TRUE(test::waitUntil([&] { return !m_controller->isLoading(); }));
    EXPECT_EQ(m_controller->display(), Display::notFound);
    // A name with a separator names no page.
    m_controller->setInputs({.agentId = kAgent, .pageName = u"../gone"_s});
    ASSERT_TRUE(test::waitUntil([&] { return !m_controller->isLoading(); }));
    EXPECT_EQ(m_controller->display(), Display::notFound);
}

TEST_F(AgentPageViewerControllerTest, AFailedInitialisationIsFinal)
{
    writePage(u"summary"_s);
    // Must be set before show(), which starts the initialisation.
    m_view->failure = u"Render process ended"_s;
    showAndSettle({.agentId = kAgent, .pageName = u"summary"_s});
    EXPECT_EQ(m_controller->display(), Display::error);
    EXPECT_EQ(m_controller->errorText(), u"WebView failed to initialize: Render process ended"_s);
    // Unlike a page that failed to load, a view that failed to start is not tried again, even when
    // the counter goes up. Nothing asynchronous is expected, so the check follows without a wait.
    m_controller->setInputs({.agentId = kAgent, .pageName = u"summary"_s, .refreshCounter = 1});
    EXPECT_EQ(m_controller->display(), Display::error);
    EXPECT_TRUE(m_view->loads.isEmpty());
}

TEST_F(AgentPageViewerControllerTest, AServiceFailureShowsAnErrorUntilTheNextChange)
{
    // A page file that is not UTF-8 cannot be read.
    writePage(u"summary"_s);
    QFile broken(pagePath(u"summary"_s));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // The bytes 0xff and 0xfe occur nowhere in valid UTF-8.
    broken.write("<h1>\xff\xfe</h1>");
    // Closing flushes the bytes to disk before the controller reads the file.
    broken.close();
    showAndSettle({.agentId = kAgent, .pageName = u"summary"_s});
    EXPECT_EQ(m_controller->display(), Display::error);
    // Only the start is compared, because the rest is the reason given by the failed read.
    EXPECT_TRUE(m_controller->errorText().startsWith(u"Failed to load page \"summary\": "_s))
        << m_controller->errorText().toStdString();
    writePage(u"summary"_s);
    m_controller->setInputs({.agentId = kAgent, .pageName = u"summary"_s, .refreshCounter = 1});
    ASSERT_TRUE(test::waitUntil([&] { return !m_controller->isLoading(); }));
    EXPECT_EQ(m_controller->display(), Display::page);
}

TEST_F(AgentPageViewerControllerTest, AChangeBeforeInitialisationWaitsAndTakesTheLatestInputs)
{
    writePage(u"first"_s);
    writePage(u"second"_s);
    // Keeps the view uninitialised until release(), so all three setInputs calls arrive before
    // anything can load.
    m_view->holdInitialization = true;
    m_controller->setInputs({.agentId = kAgent, .pageName = u"first"_s});
    m_controller->show();
    m_controller->setInputs({.agentId = kAgent, .pageName = u"second"_s});
    m_controller->setInputs({.agentId = kAgent, .pageName = u"second"_s, .refreshCounter = 4});
    EXPECT_EQ(m_controller->display(), Display::busy);
    m_view->release();
    ASSERT_TRUE(test::waitUntil([&] { return m_controller->display() == Display::page; }));
    // Exactly one load: "first" and the earlier inputs for "second" are dropped, not queued.
    EXPECT_EQ(m_view->loads, QList<QUrl>{QUrl::fromLocalFile(pagePath(u"second"_s))});
}

TEST_F(AgentPageViewerControllerTest, TheOverlaySurvivesReloadsAndIsNotSwitchedOffByANavigation)
{
    writePage(u"summary"_s);
    // Counts runs of the toggle script alone; the view's list also holds the scripts that ask for
    // the state.
    const auto overlayRuns = [&] {
        return m_view->scripts.count(AgentPageViewerController::overlayScript());
    };
    // Without a page shown the button flips the flag only.
    showAndSettle({.agentId = kAgent, .pageName = u"missing"_s});
    m_controller->toggleBindOverlay();
    EXPECT_TRUE(m_controller->isOverlayShown());
    EXPECT_EQ(overlayRuns(), 0);
    // Puts the flag back to off, so that the toggle on the real page below switches the overlay
    // on.
    m_controller->toggleBindOverlay();

    m_controller->setInputs({.agentId = kAgent, .pageName = u"summary"_s});
    ASSERT_TRUE(test::waitUntil([&] { return m_controller->display() == Display::page; }));
    m_controller->toggleBindOverlay();
    EXPECT_EQ(m_controller->overlayTooltip(), u"Hide data bindings"_s);
    ASSERT_TRUE(test::waitUntil([&] { return m_overlayInPage; }));
    EXPECT_EQ(overlayRuns(), 1);

    // An anchor within the page completes a navigation; the overlay stays on.
    m_view->completeNavigation();
    // The first script was the toggle. The second comes from the completed navigation and only
    // asks for the state; since the answer is "on", the toggle is not run again, which would have
    // hidden the overlay.
    ASSERT_TRUE(test::waitUntil([&] { return m_view->scripts.size() >= 2; }));
    EXPECT_EQ(overlayRuns(), 1);
    EXPECT_TRUE(m_overlayInPage);

    // A reload after the counter went up shows it again once the new document has loaded.
    m_controller->setInputs({.agentId = kAgent, .pageName = u"summary"_s, .refreshCounter = 1});
    ASSERT_TRUE(test::waitUntil([&] { return m_view->loads.size() == 2; }));
    // A new document starts without the overlay. Clearing the flag before completing the
    // navigation makes the state query answer "off", so the controller has to run the toggle a
    // second time.
    m_overlayInPage = false;
    m_view->completeNavigation();
    ASSERT_TRUE(test::waitUntil([&] { return m_overlayInPage; }));
    EXPECT_EQ(overlayRuns(), 2);
    EXPECT_TRUE(m_controller->isOverlayShown());

    m_controller->toggleBindOverlay();
    ASSERT_TRUE(test::waitUntil([&] { return !m_overlayInPage; }));
    EXPECT_EQ(m_controller->overlayTooltip(), u"Show data bindings"_s);
}

TEST_F(AgentPageViewerControllerTest, WithoutAnAgentNothingLoads)
{
    // The agent id stays empty, which ends in notFound without touching the view.
    showAndSettle({.pageName = u"summary"_s});
    EXPECT_EQ(m_controller->display(), Display::notFound);
    EXPECT_TRUE(m_view->loads.isEmpty());
}

TEST_F(AgentPageViewerControllerTest, TheOverlayScriptIsBundled)
{
    // The other tests only compare the script with itself, so this one looks at its text.
    const QString &script = AgentPageViewerController::overlayScript();
    EXPECT_TRUE(script.contains(u"__databind_overlay_style__"_s));
    EXPECT_TRUE(script.contains(u"#ff3d81"_s));
}

} // namespace
} // namespace tovrin
