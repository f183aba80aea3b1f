/*
 * Drives the work detail panel without pictures: clicks on its buttons, its two switches across
 * new data, and its handling of markup in received texts. Each test builds a summary and, where
 * needed, a result with the helpers, gives them to setInputs() and then finds rows by kind with
 * indexOf(). Row indexes hold only for the data they were looked up in, so a test looks them up
 * again after a call or a click that can add rows.
 */
#include "ui/panes/work_detail_panel.h"

#include "pane_test.h"
#include "ui/widgets/text_block.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

using Kind = WorkDetailRow::Kind;

IncomingWorkSummary delegatedSummary()
{
    IncomingWorkSummary summary;
    summary.item.id = u"item-1"_s;
    summary.item.chainId = u"chain-1"_s;
    summary.item.coordinationMode = u"delegated"_s;
    summary.item.deliveryStatus = u"delivered"_s;
    summary.item.senderDisplaySnapshot = {u"Planner"_s, std::nullopt};
    // The tags in this name and in the message below let the plain text test see whether the
    // characters come out unchanged.
    summary.item.recipientDisplaySnapshot = {u"<b>Writer</b>"_s, std::nullopt};
    WorkPayload payload;
    payload.message = u"Summarise <img src=\"http://127.0.0.1:1/x.png\">"_s;
    payload.triggeredRunId = u"run-w"_s;
    WorkAttachment attachment;
    attachment.id = u"att-1"_s;
    attachment.originalName = u"notes.txt"_s;
    attachment.copiedRelativePath = u"./tovrinai/incoming/items/item-1/attachments/notes.txt"_s;
    payload.attachments = {attachment};
    summary.payload = payload;
    return summary;
}

// Uses a different run id from the payload's run-w, so that a click shows which of the two run
// rows it came from.
DelegatedWorkResult resultWith(const QString &finalOutput)
{
    DelegatedWorkResult result;
    result.status = u"completed"_s;
    result.workerDisplaySnapshot = {u"Writer"_s, std::nullopt};
    result.triggeredRunId = u"run-r"_s;
    result.finalOutput = finalOutput;
    return result;
}

// Returns the index of a row of this kind after passing over the first skip matches, or -1 when
// there are too few. Check for -1 before using the result as a row index.
int indexOf(const WorkDetailPanel &panel, Kind kind, int skip = 0)
{
    const auto rows = panel.rows();
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        // The count goes down only on rows of the right kind, because && stops at a false left
        // side. With skip 1, the first match compares 1 with 0 and leaves 0, and the second match
        // is returned.
        if (rows[i].kind == kind && skip-- == 0) {
            return i;
        }
    }
    return -1;
}

class WorkDetailPanelTest : public test::PaneTest
{
};

TEST_F(WorkDetailPanelTest, ButtonsCallTheActionsWithTheirIdsAndAttachment)
{
    // Declared before the panel, so it outlives the callbacks that hold a reference to it.
    QStringList calls;
    WorkDetailPanel panel({
        .openActivity = [&] { calls << u"activity"_s; },
        .openRun = [&](const QString &id) { calls << u"run "_s + id; },
        .openAttachment = [&](const WorkAttachment &a) { calls << u"attachment "_s + a.id; },
    });
    panel.setInputs(delegatedSummary(), resultWith(u"done"_s));
    const int payloadRun = indexOf(panel, Kind::runAction);
    const int resultRun = indexOf(panel, Kind::runAction, 1);
    // A second run row implies a first one, so this one check covers payloadRun as well.
    ASSERT_GE(resultRun, 0);
    EXPECT_EQ(panel.rowButton(payloadRun)->accessibleName(), u"Open run"_s);
    EXPECT_EQ(panel.rowButton(payloadRun)->toolTip(), u"Open run"_s);
    panel.rowButton(payloadRun)->click();
    panel.rowButton(resultRun)->click();
    const int attachment = indexOf(panel, Kind::attachment);
    EXPECT_EQ(panel.rowButton(attachment)->accessibleName(), u"Open attachment"_s);
    panel.rowButton(attachment)->click();
    panel.rowButton(indexOf(panel, Kind::buttons), 0)->click();
    // One list for all three callbacks checks the order of the clicks as well as the ids: the
    // payload's run row stands above the result's, so run-w comes before run-r.
    EXPECT_EQ(calls,
              QStringList({u"run run-w"_s, u"run run-r"_s, u"attachment att-1"_s, u"activity"_s}));
}

TEST_F(WorkDetailPanelTest, SwitchesSurviveNewDataAndGoWithThePanel)
{
    // Made on the heap because the test deletes it halfway, to compare it with a fresh panel.
    auto *panel = new WorkDetailPanel({});
    auto summary = delegatedSummary();
    summary.payload->executionStatus = u"running"_s;
    panel->setInputs(summary, std::nullopt);
    panel->rowButton(indexOf(*panel, Kind::buttons), 1)->click();
    EXPECT_TRUE(panel->auditShown());
    const int message = indexOf(*panel, Kind::textLine);
    // A QPointer turns null when its object is destroyed, so after the next setInputs() it tells a
    // kept text block from a rebuilt one.
    QPointer<TextBlock> messageBlock = panel->rowValue(message);
    // Characters 0 to 9 cover the nine letters of "Summarise", the first word of the message.
    messageBlock->setSelection(0, 9);

    // The result arrives: the audit stays open and the message keeps its selection.
    summary.payload->executionStatus = u"completed"_s;
    panel->setInputs(summary, resultWith(u"The <b>answer</b>"_s));
    EXPECT_TRUE(panel->auditShown());
    EXPECT_GE(indexOf(*panel, Kind::keyValue, 0), 0);
    ASSERT_FALSE(messageBlock.isNull());
    EXPECT_EQ(messageBlock->selectedText(), u"Summarise"_s);
    // The chain id closes the open audit here because this summary has no source run id.
    EXPECT_EQ(panel->rows().back().label, u"Chain id"_s);

    // Looked up after the result has arrived, since this row belongs to the result's output.
    const int toggle = indexOf(*panel, Kind::finalOutputToggle);
    EXPECT_EQ(panel->rowButton(toggle)->text(), u"Show final output"_s);
    panel->rowButton(toggle)->click();
    EXPECT_EQ(panel->rowButton(toggle)->text(), u"Hide final output"_s);
    panel->setInputs(summary, resultWith(u"The <b>answer</b>, refreshed"_s));
    EXPECT_TRUE(panel->finalOutputShown());
    // The open switch must show the new text and not the one it was opened on, so the row is found
    // again and its text compared.
    EXPECT_EQ(panel->rowValue(indexOf(*panel, Kind::finalOutput))->text(),
              u"The <b>answer</b>, refreshed"_s);
    delete panel;

    // A new panel (the card expanded again) starts with both switches off.
    WorkDetailPanel fresh({});
    fresh.setInputs(summary, resultWith(u"x"_s));
    EXPECT_FALSE(fresh.auditShown());
    EXPECT_FALSE(fresh.finalOutputShown());
    // The output row is absent while its switch is off, not just hidden, hence -1.
    EXPECT_EQ(indexOf(fresh, Kind::finalOutput), -1);
}

TEST_F(WorkDetailPanelTest, TextsFromOtherAgentsStayPlainText)
{
    WorkDetailPanel panel({});
    panel.setInputs(delegatedSummary(), std::nullopt);
    // The blocks draw the characters themselves: no markup is interpreted, nothing is loaded.
    EXPECT_EQ(panel.rowValue(indexOf(panel, Kind::textLine))->text(),
              u"Summarise <img src=\"http://127.0.0.1:1/x.png\">"_s);
    // Row 3 is the one that joins sender and recipient. The fixed index depends on the row order
    // for this summary, so a row added above it moves it.
    EXPECT_EQ(panel.rowValue(3)->text(), u"Planner -> <b>Writer</b>"_s);
    EXPECT_EQ(panel.findChildren<QLabel *>().size(), 1); // only the attachment icon
}

} // namespace
} // namespace tovrin::ui
