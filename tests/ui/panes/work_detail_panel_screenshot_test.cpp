/*
 * Draws the detail panel of a failed delegated work item in the dark theme and checks the picture
 * by geometry and colour. The summary and the result are filled by hand, handed over in one
 * setInputs() call, and the audit is opened before the picture is taken so that its rows are in
 * it. The checks then match rows() with rowWidget(), rowLabel() and rowValue() by index, so the
 * panel must not get new data after the shot.
 */
#include "controllers/app_themes.h"
#include "pane_test.h"
#include "ui/panes/work_detail_panel.h"
#include "ui/widgets/text_block.h"
#include "ui/widgets/theme_roles.h"
#include "widget_screenshot.h"

#include <QAbstractButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

class WorkDetailPanelScreenshotTest : public test::PaneTest
{
protected:
    void SetUp() override
    {
        // The theme is applied after the base set-up and before the test body builds a widget, so
        // the panel and the later ThemeRoles::current() look-up share one set of colours.
        PaneTest::SetUp();
        applyTheme(AppThemes::darkTheme());
    }
};

TEST_F(WorkDetailPanelScreenshotTest, AFailedDelegatedItemWithItsAuditInTheDarkTheme)
{
    IncomingWorkSummary summary;
    summary.item.id = u"a2a-7f3c"_s;
    summary.item.chainId = u"chain-19"_s;
    summary.item.coordinationMode = u"delegated"_s;
    summary.item.deliveryStatus = u"delivered"_s;
    summary.item.senderDisplaySnapshot = {u"Planner"_s, u"plan"_s};
    summary.item.recipientDisplaySnapshot = {u"Report Writer"_s, std::nullopt};
    summary.item.supervisorRunId = u"run-sup-1"_s;
    summary.item.parentItemId = u"a2a-0001"_s;
    summary.item.sourceRunId = u"run-src-1"_s;
    WorkPayload payload;
    payload.message = u"Write the weekly pricing report."_s;
    payload.executionStatus = u"failed"_s;
    payload.expectedOutputs = {u"report"_s};
    summary.payload = payload;
    DelegatedWorkResult result;
    result.status = u"failed"_s;
    result.workerDisplaySnapshot = {u"Report Writer"_s, std::nullopt};
    result.triggeredRunId = u"run-w-2"_s;
    result.failure = WorkFailure{.code = u"run_failed"_s, .message = u"The model refused."_s};

    auto *panel = new WorkDetailPanel({});
    panel->setInputs(summary, result);
    // While the audit is closed the buttons come last, so size() - 1 finds their row, and button 1
    // in it opens the audit. Afterwards the last row is an audit row, so the same sum would miss
    // the buttons.
    panel->rowButton(static_cast<int>(panel->rows().size()) - 1, 1)->click();
    ASSERT_TRUE(panel->auditShown());

    test::WidgetScreenshot shot(panel, QSize(560, 620));
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"work_detail_panel_dark"_s).toStdString());

    const auto rows = panel->rows();
    // Stays -1 when no row is emphasised, which the ASSERT_GE below catches before it is used as
    // an index.
    int failure = -1;
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        EXPECT_TRUE(shot.shows(panel->rowWidget(i))) << rows[i].label.toStdString();
        if (rows[i].emphasised) {
            failure = i;
        }
    }
    EXPECT_EQ(rows.back().label, u"Source run"_s);
    // The failure message is drawn in the error colour.
    ASSERT_GE(failure, 0);
    const QColor error = ThemeRoles::current().error;
    // The distance of 40 lets in softened glyph edges, and asking for more than 20 pixels keeps a
    // stray match from passing.
    EXPECT_GT(shot.countPixels(shot.rectOf(panel->rowValue(failure)),
                               [&](QColor c) { return test::colorDistance(c, error) < 40; }),
              20);
    // Values stand beside their labels, not over them.
    EXPECT_GE(panel->rowValue(1)->geometry().left(), panel->rowLabel(1)->geometry().right());
    // Rows stand top to bottom.
    for (int i = 1; i < static_cast<int>(rows.size()); ++i) {
        EXPECT_GT(shot.rectOf(panel->rowWidget(i)).top(),
                  shot.rectOf(panel->rowWidget(i - 1)).top());
    }
}

} // namespace
} // namespace tovrin::ui
