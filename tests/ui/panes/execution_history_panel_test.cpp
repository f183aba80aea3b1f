/*
 * Runs the execution history panel on sessions saved to disk, or on a read that fails, and checks
 * the empty states, the selection and the transcript. The fixture saves sessions before a panel is
 * built; the panel then reads them by itself, and the tests wait for the read state its controller
 * reports. Texts are gathered in two ways: from visible labels and text blocks, and for the
 * transcript's cards from the list model.
 */
#include "ui/panes/execution_history_panel.h"

#include "models/agent.h"
#include "models/exceptions.h"
#include "models/json_support.h"
#include "pane_test.h"
#include "services/agents/execution_session_service.h"
#include "services/config/app_paths.h"
#include "ui/panes/execution_transcript_view.h"
#include "ui/run_console/tool_snapshot_card.h"
#include "ui/widgets/text_block.h"
#include "wait.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

using test::waitUntil;
using State = ExecutionHistoryController::ReadState;

// The co_return makes this a coroutine, so the exception reaches whoever awaits the task instead
// of the caller that starts the read.
QCoro::Task<std::vector<ExecutionSession>> failingRead(QString)
{
    throw FileSystemException(u"Cannot read"_s, u"/x"_s, u"disk gone"_s, 5);
    co_return {};
}

class ExecutionHistoryPanelTest : public test::PaneTest
{
protected:
    // A session with a user and an assistant message, and turns more pairs after them.
    void addSession(const QString &id, int minute, const QString &reply, int turns = 0)
    {
        // Sessions share their creation time and differ in the minute of their last update. The
        // tests below find exec_2, updated at 10:02, above exec_1, updated at 10:01.
        ExecutionSession session;
        session.id = id;
        session.agentId = u"a1"_s;
        session.status = u"completed"_s;
        session.createdAt = Timestamp::fromLocal(2026, 5, 1, 10, 0);
        session.updatedAt = Timestamp::fromLocal(2026, 5, 1, 10, minute);
        session.messages = {Json{{"role", "user"}, {"content", "Go"}},
                            Json{{"role", "assistant"}, {"content", reply.toStdString()}}};
        for (int turn = 1; turn <= turns; ++turn) {
            session.messages.push_back(
                Json{{"role", "user"}, {"content", u"Question %1"_s.arg(turn)}});
            // The sentence is repeated 0 to 6 times, so the answers differ in length and their
            // cards in height: turn 7 has none and turn 13 has six.
            session.messages.push_back(
                Json{{"role", "assistant"},
                     {"content",
                      u"Answer %1: "_s.arg(turn)
                          + u"the figures moved within the usual range. "_s.repeated(turn % 7)}});
        }
        session.remoteToolSnapshots = {
            parseJson(u"{\"turn\": \"initial\", \"provider\": \"openai\", \"model\": \"m\","
                      u" \"tools\": [{\"name\": \"read_file\"}]}"_s)};
        ExecutionSessionService sessions(AppPaths::instance());
        // Blocks until the session is saved, so that a panel built next will read it.
        QCoro::waitFor(sessions.saveSession(session));
    }

    static std::shared_ptr<Agent> agent()
    {
        // The id must equal the agentId of the saved sessions for the panel to find them.
        return std::make_shared<Agent>(u"a1"_s, u"Alpha"_s, Timestamp::now());
    }

    // The texts of the transcript's cards, in order.
    static QStringList cardTexts(const ExecutionHistoryPanel &panel)
    {
        QStringList found;
        const QAbstractItemModel *model = panel.detail()->model();
        // Row 0 is the summary, so the cards start at row 1.
        for (int row = 1; row < model->rowCount(); ++row) {
            found.append(model->index(row, 0).data().toString());
        }
        return found;
    }

    // The texts of the labels and text blocks under root.
    static QStringList texts(const QWidget *root)
    {
        // Labels come first and text blocks after them, so the order is not that on screen.
        // isVisibleTo leaves out widgets that are hidden within the window, so their texts do not
        // count as shown.
        QStringList found;
        for (const QLabel *label : root->findChildren<QLabel *>()) {
            if (label->isVisibleTo(root->window())) {
                found.append(label->text());
            }
        }
        for (const TextBlock *block : root->findChildren<TextBlock *>()) {
            if (block->isVisibleTo(root->window())) {
                found.append(block->text());
            }
        }
        return found;
    }
};

TEST_F(ExecutionHistoryPanelTest, ShowsEachEmptyStateWithItsTexts)
{
    ExecutionHistoryPanel none(AppPaths::instance(), nullptr);
    none.show();
    EXPECT_TRUE(texts(&none).contains(u"No Agent Selected"_s));
    EXPECT_TRUE(texts(&none).contains(u"Select an agent to inspect execution history."_s));
    EXPECT_FALSE(texts(&none).contains(u"Execution History"_s));

    ExecutionHistoryPanel empty(AppPaths::instance(), agent());
    empty.show();
    ASSERT_TRUE(waitUntil([&] { return empty.controller().readState() == State::empty; }));
    EXPECT_TRUE(texts(&empty).contains(u"No Executions Yet"_s));
    EXPECT_TRUE(texts(&empty).contains(u"Alpha"_s));
    EXPECT_EQ(empty.refreshButton()->toolTip(), u"Refresh execution history"_s);

    // This constructor takes the read function itself, which brings about the failure without a
    // broken file on disk.
    ExecutionHistoryPanel failed(&failingRead, agent());
    failed.show();
    ASSERT_TRUE(waitUntil([&] { return failed.controller().readState() == State::failed; }));
    EXPECT_TRUE(texts(&failed).contains(u"History Unavailable"_s));
    EXPECT_TRUE(texts(&failed).contains(u"Failed to load execution sessions."_s));
}

TEST_F(ExecutionHistoryPanelTest, ArrowKeysMoveTheSelectionAndTheDetailFollows)
{
    addSession(u"exec_1"_s, 1, u"Older reply"_s);
    addSession(u"exec_2"_s, 2, u"Newer reply"_s);
    ExecutionHistoryPanel panel(AppPaths::instance(), agent());
    panel.resize(1000, 700);
    panel.show();
    panel.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    ASSERT_TRUE(waitUntil([&] { return panel.controller().readState() == State::loaded; }));
    EXPECT_EQ(panel.list()->width(), 320);
    EXPECT_TRUE(texts(panel.detail()).contains(u"Execution exec_2"_s));
    EXPECT_EQ(cardTexts(panel), QStringList({u"Go"_s, u"Newer reply"_s}));

    panel.list()->setFocus();
    // Down moves from row 0 to row 1, and the detail follows within the key press, with no wait.
    QTest::keyClick(panel.list(), Qt::Key_Down);
    EXPECT_EQ(panel.controller().selectedSession()->id, u"exec_1"_s);
    EXPECT_TRUE(texts(panel.detail()).contains(u"Execution exec_1"_s));
    EXPECT_EQ(cardTexts(panel), QStringList({u"Go"_s, u"Older reply"_s}));

    // A refresh keeps the selection while its session exists; the button waits for the read.
    // (A fast read may end before the click returns, so the button is watched while it reads.)
    bool disabledWhileReading = false;
    // Connected before the click so that the start of the read is seen. If the loading state is
    // never reported, the flag stays false and the check below fails.
    QObject::connect(&panel.controller(), &ExecutionHistoryController::changed, &panel, [&] {
        if (panel.controller().readState() == State::loading) {
            disabledWhileReading = !panel.refreshButton()->isEnabled();
        }
    });
    panel.refreshButton()->click();
    ASSERT_TRUE(waitUntil([&] { return panel.controller().readState() == State::loaded; }));
    EXPECT_TRUE(disabledWhileReading);
    EXPECT_TRUE(panel.refreshButton()->isEnabled());
    EXPECT_EQ(panel.list()->currentIndex().row(), 1);
    EXPECT_TRUE(texts(panel.detail()).contains(u"Execution exec_1"_s));

    // The rebuilt summary took the place of the one before. The snapshot's JSON is built when
    // its card is first opened.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Widgets given to deleteLater stay children until their deferred delete is handled. The call
    // above forces that, so an old card cannot be counted here.
    ASSERT_EQ(panel.detail()->findChildren<ToolSnapshotCard *>().size(), 1);
    auto *card = panel.detail()->findChild<ToolSnapshotCard *>();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->codeBlock(), nullptr);
    card->setExpanded(true);
    ASSERT_NE(card->codeBlock(), nullptr);
    EXPECT_TRUE(card->codeBlock()->toPlainText().contains(u"\"name\": \"read_file\""_s));
}

TEST_F(ExecutionHistoryPanelTest, LongTranscriptScrollsAsOneListKeepsItsPlaceAndCopies)
{
    addSession(u"exec_1"_s, 1, u"Short"_s);
    addSession(u"exec_2"_s, 2, u"First reply"_s, 150);
    ExecutionHistoryPanel panel(AppPaths::instance(), agent());
    panel.resize(1000, 700);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    ASSERT_TRUE(waitUntil([&] { return panel.controller().readState() == State::loaded; }));
    ExecutionTranscriptView *detail = panel.detail();
    const QAbstractItemModel *model = detail->model();
    // One summary row plus 302 cards: the opening pair and 150 turns of two messages.
    ASSERT_EQ(model->rowCount(), 1 + 302);
    // The summary's widgets are the list's first entry and scroll with the cards.
    EXPECT_EQ(detail->indexWidget(model->index(0, 0)), detail->summary());
    EXPECT_TRUE(texts(detail->summary()).contains(u"Transcript"_s));
    EXPECT_EQ(detail->summary()->geometry(), detail->visualRect(model->index(0, 0)));

    // Every card is measured in the end; those in sight are laid out at their measured height.
    ASSERT_TRUE(waitUntil([&] { return detail->heights().isComplete(); }));
    // Heights are kept for the cards alone, so row 1 of the list has height index 0.
    for (int row = 1; row < 6; ++row) {
        EXPECT_EQ(detail->visualRect(model->index(row, 0)).height(),
                  detail->heights().height(row - 1));
    }

    // Scrolled into the middle, the same card stays at the top through a refresh, a change
    // of width and back.
    QScrollBar *bar = detail->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    // Gives the row at the top edge and where it starts, which is negative when the card is partly
    // scrolled out. Comparing both also catches a shift of a few pixels within the same card.
    const auto top = [&] {
        const QModelIndex index = detail->indexAt(QPoint(0, 0));
        return std::pair(index.row(), detail->visualRect(index).top());
    };
    const auto before = top();
    // At the very top the place would be kept without effort, so the test insists on a row further
    // down.
    ASSERT_GT(before.first, 1);
    panel.refreshButton()->click();
    ASSERT_TRUE(waitUntil([&] { return panel.controller().readState() == State::loaded; }));
    EXPECT_EQ(top(), before);
    panel.resize(760, 700);
    ASSERT_TRUE(
        waitUntil([&] { return detail->heights().width() == detail->viewport()->width(); }));
    // Lets the event loop run on for 50 ms, so that a late change of heights or scroll position
    // would show in the next check.
    QTest::qWait(50);
    EXPECT_EQ(top(), before);
    panel.resize(1000, 700);
    ASSERT_TRUE(
        waitUntil([&] { return detail->heights().width() == detail->viewport()->width(); }));
    QTest::qWait(50);
    EXPECT_EQ(top(), before);

    // Cards are selected as rows and copied with Ctrl+C.
    const QModelIndex first = model->index(before.first + 1, 0);
    const QModelIndex second = model->index(before.first + 2, 0);
    QTest::mouseClick(detail->viewport(), Qt::LeftButton, {}, detail->visualRect(first).center());
    QTest::mouseClick(detail->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      detail->visualRect(second).center());
    QTest::keyClick(detail, Qt::Key_C, Qt::ControlModifier);
    // A card is copied as its role label, a line break and its text, with an empty line between
    // cards.
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              first.data(ExecutionTranscriptModel::roleLabelRole).toString() + u'\n'
                  + first.data().toString() + u"\n\n"_s
                  + second.data(ExecutionTranscriptModel::roleLabelRole).toString() + u'\n'
                  + second.data().toString());

    // Another session shows from its top.
    panel.list()->setFocus();
    QTest::keyClick(panel.list(), Qt::Key_Down);
    EXPECT_EQ(panel.controller().selectedSession()->id, u"exec_1"_s);
    // The bar stood near the middle before, so 0 shows that the scroll place is not carried over
    // to the next session.
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(cardTexts(panel), QStringList({u"Go"_s, u"Short"_s}));
}

} // namespace
} // namespace tovrin::ui
