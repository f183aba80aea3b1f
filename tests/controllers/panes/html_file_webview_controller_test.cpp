/*
 * Checks when a preview of an HTML file loads its page, using a recording web view in place of a
 * real one. Inputs may change before the view has started, but loading waits until initialisation
 * ends. Afterwards a new path or reload counter causes a load, while a failed start blocks loading
 * for good.
 */
#include "controllers/panes/html_file_webview_controller.h"

#include "recording_web_view_controller.h"
#include "test_environment.h"
#include "wait.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

class HtmlFileWebviewControllerTest : public test::TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        auto view = std::make_unique<test::RecordingWebViewController>();
        // The raw pointer is taken before ownership moves to the controller. It can be used only
        // while the controller keeps the view alive.
        m_view = view.get();
        m_controller.emplace(std::move(view));
    }
    void TearDown() override
    {
        m_controller.reset();
        TestEnvironment::TearDown();
    }

    test::RecordingWebViewController *m_view = nullptr;
    std::optional<HtmlFileWebviewController> m_controller;
};

TEST_F(HtmlFileWebviewControllerTest, LoadsOncePerPathOrCounterChangeAfterInitialisation)
{
    // Holds the start open, so the test can change the inputs in between and let it go on with
    // release.
    m_view->holdInitialization = true;
    m_controller->setInputs(
        {.path = u" /agents/a1/files/a.html "_s, .agentFolder = u"/agents/a1"_s});
    m_controller->show();
    m_controller->show();
    // Before initialisation a change only updates what the first load takes.
    m_controller->setInputs(
        {.path = u"/agents/a1/files/my #1 report.html"_s, .agentFolder = u"/agents/a1"_s});
    EXPECT_TRUE(m_view->loads.isEmpty());
    m_view->release();
    ASSERT_TRUE(test::waitUntil([&] { return m_controller->isInitialized(); }));
    // Showing twice started the view once.
    EXPECT_EQ(m_view->initializeCalls, 1);
    EXPECT_EQ(m_view->fileRoot, u"/agents/a1"_s);
    ASSERT_EQ(m_view->loads.size(), 1);
    // Every character of the name survives: no fragment, no query.
    EXPECT_EQ(m_view->loads[0].toLocalFile(), u"/agents/a1/files/my #1 report.html"_s);
    EXPECT_TRUE(m_view->loads[0].fragment().isEmpty());

    // The same path and counter again, so no load follows.
    m_controller->setInputs(
        {.path = u"/agents/a1/files/my #1 report.html"_s, .agentFolder = u"/agents/a1"_s});
    EXPECT_EQ(m_view->loads.size(), 1);
    m_controller->setInputs({.path = u"/agents/a1/files/my #1 report.html"_s,
                             .reloadCounter = 1,
                             .agentFolder = u"/agents/a1"_s});
    m_controller->setInputs(
        {.path = u"/agents/a1/files/b.html"_s, .reloadCounter = 1, .agentFolder = u"/agents/a1"_s});
    // The first load, one for the counter going from 0 to 1, and one for the new path with the
    // counter unchanged.
    EXPECT_EQ(m_view->loads.size(), 3);
    // A blank path loads nothing even though the counter changed, and it is not reported as an
    // error.
    m_controller->setInputs({.path = u"  "_s, .reloadCounter = 2});
    EXPECT_EQ(m_view->loads.size(), 3);
    EXPECT_TRUE(m_controller->errorText().isEmpty());
}

TEST_F(HtmlFileWebviewControllerTest, AFailedInitialisationIsFinal)
{
    m_view->failure = u"No render process"_s;
    m_controller->setInputs({.path = u"/agents/a1/files/a.html"_s});
    m_controller->show();
    ASSERT_TRUE(test::waitUntil([&] { return !m_controller->errorText().isEmpty(); }));
    EXPECT_EQ(m_controller->errorText(), u"WebView failed to initialize: No render process"_s);
    // Both the path and the counter change here, which would cause a load in a view that had
    // started.
    m_controller->setInputs({.path = u"/agents/a1/files/b.html"_s, .reloadCounter = 3});
    EXPECT_TRUE(m_view->loads.isEmpty());
    EXPECT_FALSE(m_controller->isInitialized());
}

TEST_F(HtmlFileWebviewControllerTest, ARemovedPreviewDisposesItsViewWhileItStarts)
{
    m_view->holdInitialization = true;
    m_controller->setInputs({.path = u"/agents/a1/files/a.html"_s});
    m_controller->show();
    int disposals = 0;
    // The counter is a local of the test, so it can still be read after the view is gone.
    m_view->onDispose = [&disposals] { ++disposals; };
    m_controller.reset();
    EXPECT_EQ(disposals, 1);
    // The start still pending ends without touching the removed preview.
    QCoreApplication::processEvents();
    // Gives the pending start further turns of the event loop; a late access to the removed
    // controller would happen here.
    QCoreApplication::processEvents();
}

} // namespace
} // namespace tovrin
