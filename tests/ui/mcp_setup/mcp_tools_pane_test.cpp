/*
 * Checks the parts of the tools pane on their own, then the sign-in buttons within a whole page.
 * The list is fed generated tools directly through setTools, so expanding, keeping and closing
 * cards is tested without a server. The empty view is given its states by hand and reports clicks
 * through a signal. The last test changes the transport in the editor's text and watches the
 * buttons follow before anything is saved.
 */
#include "ui/mcp_setup/mcp_tools_pane.h"

#include "controllers/mcp_setup/mcp_server_snippet.h"
#include "controllers/mcp_setup/mcp_setup_controller.h"
#include "pane_test.h"
#include "services/mcp/mcp_service.h"
#include "services/task_scope.h"
#include "ui/mcp_setup/mcp_server_editor.h"
#include "ui/mcp_setup/mcp_setup_page.h"
#include "ui/mcp_setup/mcp_sign_in_buttons.h"
#include "ui/mcp_setup/mcp_tools_area.h"
#include "ui/widgets/icon_view.h"
#include "wait.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

using McpToolsPaneTest = test::PaneTest;

// Tools with an even number get a description and the others keep null, so the list meets both
// kinds: tool_3 has none, tool_4 has "Does thing number 4.".
std::vector<Json> manyTools(int count)
{
    std::vector<Json> tools;
    for (int i = 0; i < count; ++i) {
        Json tool = Json::parse(R"({"type":"function","function":{"name":null,"description":null,
            "parameters":{"type":"object","properties":{"path":{"type":"string"}}}}})");
        tool["function"]["name"] = "tool_" + std::to_string(i);
        if (i % 2 == 0) {
            tool["function"]["description"] = "Does thing number " + std::to_string(i) + ".";
        }
        tools.push_back(std::move(tool));
    }
    return tools;
}

// The viewport's child widgets are the measure of cost: none for 500 closed cards, one text box
// once a card is open.
TEST_F(McpToolsPaneTest, HundredsOfToolsMakeAWidgetOnlyForAnOpenCard)
{
    McpToolsList list;
    list.resize(360, 400);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    list.setTools(u"big"_s, manyTools(500));
    QCoreApplication::processEvents();
    EXPECT_EQ(list.model()->rowCount(), 500);
    EXPECT_TRUE(list.viewport()->findChildren<QWidget *>().isEmpty());
    // The closed height, kept to show later that opening the card made its row taller.
    const int collapsed = list.visualRect(list.model()->index(3, 0)).height();
    EXPECT_GT(collapsed, 0);

    // A click opens the card: one schema box, selectable, holding the schema.
    const QRect card = list.visualRect(list.model()->index(3, 0));
    // Item views receive mouse events on their viewport, in the same coordinates as visualRect.
    // The offset puts the click 20 pixels in and 12 down from the card's corner.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, card.topLeft() + QPoint(20, 12));
    QPlainTextEdit *box = list.schemaBox(3);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isReadOnly());
    EXPECT_TRUE(box->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    EXPECT_TRUE(box->toPlainText().contains(u"\"path\""_s));
    EXPECT_EQ(list.viewport()->findChildren<QPlainTextEdit *>().size(), 1);
    EXPECT_GT(list.visualRect(list.model()->index(3, 0)).height(), collapsed);

    // The same server's list again keeps the card open; another server's starts closed.
    list.setTools(u"big"_s, manyTools(500));
    // Open cards are kept by the name given to setTools: the tools are newly built here, yet "big"
    // again leaves card 3 open, while "other" closes it.
    EXPECT_NE(list.schemaBox(3), nullptr);
    list.setTools(u"other"_s, manyTools(500));
    EXPECT_EQ(list.schemaBox(3), nullptr);
    // Closed boxes go once control is back in the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // schemaBox already answers null while the closed widget still exists. Its deferred deletion
    // had to be delivered explicitly, since no event loop runs here that would do it.
    EXPECT_TRUE(list.viewport()->findChildren<QPlainTextEdit *>().isEmpty());

    // Space closes and opens the current card.
    list.setCurrentIndex(list.model()->index(0, 0));
    // The key acts on the current row, so one is set first. Row 0 starts closed because the last
    // setTools brought another server's list.
    QTest::keyClick(&list, Qt::Key_Space);
    EXPECT_TRUE(list.toolsModel()->isExpanded(0));
    QTest::keyClick(&list, Qt::Key_Space);
    EXPECT_FALSE(list.toolsModel()->isExpanded(0));
}

TEST_F(McpToolsPaneTest, EmptyStatesShowTheirIconTextsAndButton)
{
    McpToolsEmptyView view;
    view.resize(360, 300);
    view.show();
    // Collects each reported action, so the comparison below checks both that one click gives one
    // signal and that it carries the right action.
    std::vector<McpToolsEmptyState::Action> clicked;
    QObject::connect(&view, &McpToolsEmptyView::buttonClicked,
                     [&clicked](McpToolsEmptyState::Action action) { clicked.push_back(action); });

    view.showEmptyState({u"error_outline"_s, u"Tools unavailable"_s,
                         u"Failed to load tools: Bad state: gone"_s, true,
                         McpToolsEmptyState::Action::refresh, u"Retry"_s, u"refresh"_s, true});
    ASSERT_NE(view.icon(), nullptr);
    EXPECT_EQ(view.icon()->role(), ThemeRole::error);
    EXPECT_EQ(view.title()->text(), u"Tools unavailable"_s);
    EXPECT_EQ(view.message()->text(), u"Failed to load tools: Bad state: gone"_s);
    EXPECT_TRUE(view.button()->isVisible());
    EXPECT_EQ(view.button()->text(), u"Retry"_s);
    QTest::mouseClick(view.button(), Qt::LeftButton);
    EXPECT_EQ(clicked, std::vector{McpToolsEmptyState::Action::refresh});

    // Without a button; an area too short for the icon keeps the texts.
    view.showEmptyState({u"build"_s, u"Select a server"_s,
                         u"Tools appear here when a configured MCP server is selected."_s});
    // The second state sets only its first three members. The rest take their defaults, which give
    // the icon its neutral colour and leave the button out.
    EXPECT_EQ(view.icon()->role(), ThemeRole::onSurfaceVariant);
    EXPECT_FALSE(view.button()->isVisible());
    EXPECT_TRUE(view.icon()->isVisible());
    view.resize(360, 60);
    // At 60 high instead of 300 the icon gives way first and the title stays.
    EXPECT_FALSE(view.icon()->isVisible());
    EXPECT_TRUE(view.title()->isVisible());
}

TEST_F(McpToolsPaneTest, TheSignInButtonsFollowTheTransportInTheEditor)
{
    // Saved as a stdio server, which needs no sign-in, so both buttons start hidden.
    McpServerConfig local = McpSetupController::blankServer(u"local"_s);
    local.command = u"tovrin-no-such-program"_s;
    QCoro::waitFor(McpService::instance().saveConfigs({local}));
    McpSetupPageInputs inputs;
    inputs.mcpService = &McpService::instance();
    auto *page = new McpSetupPage(inputs);
    page->resize(1400, 800);
    page->show();
    ASSERT_TRUE(
        test::waitUntil([&] { return !page->controller().isBusy(McpSetupBusy::loadingList); }));
    McpSignInButtons *buttons = page->signInButtons();
    EXPECT_FALSE(buttons->signInButton()->isVisible());
    EXPECT_FALSE(buttons->disconnectButton()->isVisible());

    // Changes this copy and the editor's text, not the stored server. The buttons have to follow
    // the text at once, without a save or a wait.
    local.transport = u"sse"_s;
    page->editor()->editor()->setPlainText(encodeServerSnippet(u"local"_s, local));
    EXPECT_TRUE(buttons->signInButton()->isVisible());
    EXPECT_EQ(buttons->signInButton()->text(), u"Sign in"_s);
    EXPECT_TRUE(buttons->signInButton()->isEnabled());
    EXPECT_FALSE(buttons->disconnectButton()->isEnabled());
    EXPECT_EQ(page->editor()->chips().back()->chip().label, u"OAuth"_s);
    // The buttons stand after "Save".
    EXPECT_GT(buttons->signInButton()->x(), page->editor()->saveButton()->x());

    // Unsaved edits hold the sign-in back with a message.
    QTest::mouseClick(buttons->signInButton(), Qt::LeftButton);
    // The editor says "sse" while the stored entry is still stdio, so the click gives this message
    // instead of starting a sign-in.
    EXPECT_EQ(page->controller().statusMessage(), u"Save this server before signing in."_s);
    // The plain base fixture knows nothing of this page, so the test closes it, waits for its
    // tasks and deletes it itself, in that order.
    page->closePage();
    QCoro::waitFor(page->controller().tasks().waitForAll());
    delete page;
}

} // namespace
} // namespace tovrin::ui
