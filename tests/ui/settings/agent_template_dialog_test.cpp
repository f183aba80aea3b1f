/*
 * Operates the agent template dialog with mouse and keys and checks what its task returns, how the
 * two cards are laid out and how the name field follows the chosen template. A test starts the
 * task, acts on widgets found by object name, and then awaits the selection, which is empty when
 * the dialog was dismissed. Widgets are looked up again on each use, because one test opens
 * several dialogs in the same window.
 */
#include "ui/settings/agent_template_dialog.h"

#include "pane_test.h"
#include "ui/widgets/modal_dialog.h"
#include "wait.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

using test::waitUntil;

// The summary holds markup characters on purpose. Without a bestFor argument the list is empty,
// and the row is then expected to have no such part.
AgentTemplateDefinition makeTemplate(const QString &id, const QString &name,
                                     AgentTemplateVisibility visibility, QStringList bestFor = {})
{
    AgentTemplateDefinition definition;
    definition.id = id;
    definition.name = name;
    definition.summary = u"Finds and sums up <b>sources</b>."_s;
    definition.description = u"Searches the web and writes a short report."_s;
    definition.bestFor = std::move(bestFor);
    definition.visibility = visibility;
    return definition;
}

// The order is part of the tests: the first entry is the choice on opening, and the arrow keys
// walk from "research" to "inbox" to "blank".
QList<AgentTemplateDefinition> offered()
{
    return {makeTemplate(u"research"_s, u"Research Scout"_s, AgentTemplateVisibility::ready,
                         {u"Market scans"_s, u"Competitor notes"_s, u"Third line"_s}),
            makeTemplate(u"inbox"_s, u"Inbox Helper"_s, AgentTemplateVisibility::experimental),
            makeTemplate(u"blank"_s, u"Blank Agent"_s, AgentTemplateVisibility::ready)};
}

class AgentTemplateDialogTest : public test::PaneTest
{
protected:
    void SetUp() override
    {
        PaneTest::SetUp();
        m_window = new QWidget;
        m_window->resize(1100, 800);
        m_window->show();
        m_window->activateWindow();
        // The focus checks and the typed keys depend on this window being the active one.
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window));
    }

    // Opens the dialog, lets act answer it and gives the awaited result.
    std::optional<AgentTemplateSelection> answerWith(const std::function<void()> &act)
    {
        QCoro::Task<std::optional<AgentTemplateSelection>> result =
            showAgentTemplateDialog(m_window, offered());
        // These are EXPECT checks because the function returns a value, and the ASSERT macros work
        // only in functions returning void.
        EXPECT_TRUE(waitUntil([&] { return find(u"template.dialog"_s) != nullptr; }));
        // Waits until the name field has the focus, so that act starts from a settled dialog.
        EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == nameField(); }));
        act();
        // Runs the event loop until the dialog is answered, so an act that leaves it open would
        // hang the test here.
        std::optional<AgentTemplateSelection> selection = QCoro::waitFor(std::move(result));
        // Destroys widgets that are waiting for deferred deletion. Otherwise a lookup by name
        // could still find the dialog just closed, in the next call or in the final check for
        // null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return selection;
    }

    QWidget *find(const QString &name) const { return m_window->findChild<QWidget *>(name); }
    QLineEdit *nameField() const { return m_window->findChild<QLineEdit *>(u"template.name"_s); }
    AgentTemplateDialogBody *body() const
    {
        return m_window->findChild<AgentTemplateDialogBody *>();
    }

    QWidget *m_window = nullptr;
};

TEST_F(AgentTemplateDialogTest, AnswersCreateAndEnterAndNothingForCancelEscOrAClickOutside)
{
    // No name is typed here, so the selection carries the template's own name.
    std::optional<AgentTemplateSelection> created = answerWith([&] {
        QTest::mouseClick(find(u"template.option.inbox"_s), Qt::LeftButton);
        QTest::mouseClick(find(u"template.create"_s), Qt::LeftButton);
    });
    ASSERT_TRUE(created);
    EXPECT_EQ(created->agentTemplate.id, u"inbox"_s);
    EXPECT_EQ(created->agentName, u"Inbox Helper"_s);

    std::optional<AgentTemplateSelection> entered = answerWith([&] {
        // The field is already filled with the template's name; selecting it makes the typed text
        // replace it.
        nameField()->selectAll();
        QTest::keyClicks(nameField(), u"  Night <watch>  "_s);
        QTest::keyClick(nameField(), Qt::Key_Return);
    });
    ASSERT_TRUE(entered);
    // Nothing was clicked, so this is the template chosen on opening. The name loses its outer
    // spaces but keeps "<watch>" literally.
    EXPECT_EQ(entered->agentTemplate.id, u"research"_s);
    EXPECT_EQ(entered->agentName, u"Night <watch>"_s);

    EXPECT_FALSE(
        answerWith([&] { QTest::mouseClick(find(u"template.cancel"_s), Qt::LeftButton); }));
    EXPECT_FALSE(answerWith([&] { QTest::keyClick(nameField(), Qt::Key_Escape); }));
    EXPECT_FALSE(answerWith(
        [&] { QTest::mouseClick(find(u"modal.scrim"_s), Qt::LeftButton, {}, QPoint(5, 5)); }));
    EXPECT_EQ(find(u"template.dialog"_s), nullptr);
}

TEST_F(AgentTemplateDialogTest, ClosingTheWindowEndsWithNoResult)
{
    QCoro::Task<std::optional<AgentTemplateSelection>> result =
        showAgentTemplateDialog(m_window, offered());
    ASSERT_TRUE(waitUntil([&] { return find(u"template.dialog"_s) != nullptr; }));
    // Destroys the open dialog together with its window. The waiting task still has to finish,
    // with an empty result, instead of staying suspended.
    delete m_window;
    // Cleared so that the fixture's lookups cannot go through a dangling pointer.
    m_window = nullptr;
    EXPECT_FALSE(QCoro::waitFor(std::move(result)));
}

TEST_F(AgentTemplateDialogTest, AnEmptyListIsRefusedBeforeAnythingShows)
{
    // The task is not awaited, so this sees only what the call itself throws. The check for an
    // empty list must therefore stay outside any coroutine body, which would store the exception
    // in the task.
    EXPECT_THROW(showAgentTemplateDialog(m_window, {}), std::invalid_argument);
    EXPECT_EQ(ModalDialog::openIn(m_window), nullptr);
}

TEST_F(AgentTemplateDialogTest, StacksBelow860AndSharesTheWidth11To12From860)
{
    QCoro::Task<std::optional<AgentTemplateSelection>> result =
        showAgentTemplateDialog(m_window, offered());
    ASSERT_TRUE(waitUntil([&] { return body() != nullptr; }));
    // The last width that stacks the cards and the first that sets them side by side.
    for (const int contentWidth : {859, 860}) {
        SCOPED_TRACE(contentWidth);
        // The dialog keeps 24 from the window's edges and 20 inside its own.
        m_window->resize(contentWidth + 40 + 48, 800);
        // Resizing reaches the body through the layouts, so its width is awaited before the cards
        // are measured. For 860 the window is 860 + 40 + 48 = 948 wide.
        ASSERT_TRUE(waitUntil([&] { return body()->width() == contentWidth; }));
        QApplication::processEvents();
        const QRect list = body()->listCard()->geometry();
        const QRect details = body()->detailsCard()->geometry();
        if (contentWidth < AgentTemplateDialogBody::kSideBySideWidth) {
            EXPECT_FALSE(body()->sideBySide());
            // QRect::bottom() is the last row inside, hence the 1 before the gap of 18. A list
            // from 0 with a height of 300 ends at 299, and the details start at 318.
            EXPECT_EQ(details.top(), list.bottom() + 1 + 18);
            EXPECT_EQ(details.width(), list.width());
        } else {
            EXPECT_TRUE(body()->sideBySide());
            EXPECT_EQ(details.left(), list.right() + 1 + 18);
            EXPECT_EQ(details.top(), list.top());
            // If the cards fill 860 pixels, 842 remain after the gap. Shares of 11 and 12 give
            // about 403 and 439, and 403 * 12 / 11 is 439.6, within the tolerance of one pixel.
            EXPECT_NEAR(list.width() * 12.0 / 11.0, details.width(), 1.0);
        }
    }
    QTest::keyClick(nameField(), Qt::Key_Escape);
    EXPECT_FALSE(QCoro::waitFor(std::move(result)));
}

TEST_F(AgentTemplateDialogTest, ShowsTheBadgeAndBestForOnlyWhereTheyApplyAndArrowsMoveTheChoice)
{
    QCoro::Task<std::optional<AgentTemplateSelection>> result =
        showAgentTemplateDialog(m_window, offered());
    ASSERT_TRUE(waitUntil([&] { return body() != nullptr; }));
    // The row has to exist, as it is dereferenced without a check. The badge is tested by its
    // presence in the row and not by its visibility.
    const auto badgeIn = [&](const QString &row) {
        return find(row)->findChild<QWidget *>(u"template.badge"_s) != nullptr;
    };
    EXPECT_FALSE(badgeIn(u"template.option.research"_s));
    EXPECT_TRUE(badgeIn(u"template.option.inbox"_s));
    EXPECT_NE(find(u"template.option.research"_s)->findChild<QWidget *>(u"template.bestFor"_s),
              nullptr);
    EXPECT_EQ(find(u"template.option.blank"_s)->findChild<QWidget *>(u"template.bestFor"_s),
              nullptr);
    // Unlike the badge, this note exists for every choice and is merely hidden while the chosen
    // template is a ready one.
    EXPECT_FALSE(find(u"template.experimental"_s)->isVisible());

    QWidget *rows = find(u"template.rows"_s);
    // The arrow keys are sent to the container of the rows, so it takes the focus from the name
    // field first.
    rows->setFocus();
    QTest::keyClick(rows, Qt::Key_Down);
    EXPECT_EQ(body()->controller().chosen().id, u"inbox"_s);
    // As long as nobody has typed a name, the field follows the chosen template.
    EXPECT_EQ(nameField()->text(), u"Inbox Helper"_s);
    EXPECT_TRUE(find(u"template.experimental"_s)->isVisible());
    // Goes down to "blank" and back up, so the choice ends on "inbox" again and both directions
    // are covered.
    QTest::keyClick(rows, Qt::Key_Down);
    QTest::keyClick(rows, Qt::Key_Up);
    EXPECT_EQ(body()->controller().chosen().id, u"inbox"_s);

    // A typed name survives a change of template; the refresh button brings the template's.
    nameField()->selectAll();
    QTest::keyClicks(nameField(), u"Mine"_s);
    QTest::mouseClick(find(u"template.option.blank"_s), Qt::LeftButton);
    EXPECT_EQ(nameField()->text(), u"Mine"_s);
    // The new template's name moves into the placeholder while the typed text stays in the field.
    EXPECT_EQ(nameField()->placeholderText(), u"Blank Agent"_s);
    QTest::mouseClick(find(u"template.useName"_s), Qt::LeftButton);
    EXPECT_EQ(nameField()->text(), u"Blank Agent"_s);
    // The cursor stands behind the inserted name, so typing continues at its end.
    EXPECT_EQ(nameField()->cursorPosition(), nameField()->text().size());

    QTest::mouseClick(find(u"template.create"_s), Qt::LeftButton);
    const std::optional<AgentTemplateSelection> selection = QCoro::waitFor(std::move(result));
    ASSERT_TRUE(selection);
    // The selection has to carry the template clicked last, not the one reached with the arrow
    // keys.
    EXPECT_EQ(selection->agentTemplate.id, u"blank"_s);
}

} // namespace
} // namespace tovrin::ui
