/*
 * Drives the settings dialog through real pointer and key events on scripted services: resizing by
 * its handles, the ways to close it, and navigation with saving. The fixture shows a 1400 by 900
 * window, open() starts the dialog's coroutine and keeps its task, and closed() polls that task
 * until it has completed. The two callbacks passed at opening only record what they receive, so
 * that tests can count calls to the MCP setup and read the chosen theme names.
 */
#include "ui/settings/settings_dialog.h"

#include "pane_test.h"
#include "scripted_settings_services.h"
#include "ui/widgets/segmented_choice.h"
#include "ui/widgets/toggle_switch.h"
#include "wait.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

using test::waitUntil;

class SettingsDialogTest : public test::PaneTest
{
protected:
    // The window has a fixed size because the expected dialog sizes are derived from it. A failed
    // assertion here keeps the test body from running.
    void SetUp() override
    {
        PaneTest::SetUp();
        m_window = new QWidget;
        m_window->resize(1400, 900);
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window));
    }

    // Opens the dialog with the scripted services; the dialog, once it shows.
    SettingsDialog *open()
    {
        // emplace() replaces the task of an earlier call, which lets one test open the dialog
        // several times. The earlier dialog should have been closed first.
        m_shown.emplace(showSettingsDialog(
            m_window, fakes.services(), [this] { ++mcpSetupCalls; },
            [this](const QString &name) { themes.append(name); }, u"Dark"_s));
        SettingsDialog *dialog = nullptr;
        // The result is not checked here: on a timeout the pointer stays null, and callers assert
        // on it.
        waitUntil([&] {
            dialog = qobject_cast<SettingsDialog *>(ModalDialog::openIn(m_window));
            return dialog != nullptr;
        });
        return dialog;
    }

    // The call has completed. Outside an event loop's exec() deferred deletions wait for an
    // explicit flush.
    bool closed()
    {
        return waitUntil([this] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // Before the first open() there is no task, and the answer is false once the wait
            // times out.
            return m_shown && m_shown->isReady();
        });
    }

    // A pointer drag from the middle of widget by delta, as press, two moves and release.
    static void drag(QWidget *widget, QPoint delta)
    {
        const QPointF local = QRectF(widget->rect()).center();
        // The path is fixed in global coordinates at the start, since the handle itself may move
        // as the dialog resizes under it.
        QPointF global = widget->mapToGlobal(local);
        const auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
            // The local position is worked out anew for each event, from where the widget stands
            // at that moment.
            QMouseEvent event(type, widget->mapFromGlobal(at), at, Qt::LeftButton, buttons,
                              Qt::NoModifier);
            QApplication::sendEvent(widget, &event);
        };
        send(QEvent::MouseButtonPress, global, Qt::LeftButton);
        // For a delta of (100, 40) the moves go to (50, 20) and then (100, 40) from the start. A
        // handler that added up whole offsets instead of steps would end at the wrong size.
        const QPointF half = QPointF(delta) / 2;
        send(QEvent::MouseMove, global + half, Qt::LeftButton);
        send(QEvent::MouseMove, global + QPointF(delta), Qt::LeftButton);
        // In a release event the set of buttons still held no longer contains the released one,
        // hence NoButton.
        send(QEvent::MouseButtonRelease, global + QPointF(delta), Qt::NoButton);
    }

    QWidget *m_window = nullptr;
    // Empty until open() runs; closed() reads it to learn whether the call has ended.
    std::optional<QCoro::Task<>> m_shown;
    test::ScriptedSettingsServices fakes;
    int mcpSetupCalls = 0;
    // The names handed to the theme callback, in the order of the calls.
    QStringList themes;
};

TEST_F(SettingsDialogTest, TheHandlesResizeWithinTheLimits)
{
    SettingsDialog *dialog = open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->size(), QSize(1050, 675));
    // Kept centred, and so 24 pixels or more from every edge.
    EXPECT_EQ(dialog->geometry().center(), m_window->rect().center());

    // The drags build on each other. Width goes 1050 + 100 = 1150, then 1150 - 1000 = 150 is held
    // at 820. Height goes 675 + 500 = 1175, held at 780. The corner asks for 2820 by 680 and gets
    // 1352, which is 1400 less 24 on each side. The right handle ignores the vertical part of a
    // drag, the bottom handle the horizontal part.
    const struct
    {
        const char *name;
        QWidget *handle;
        QPoint delta;
        QSize size;
    } drags[] = {
        {"right", dialog->rightHandle(), {100, 40}, {1150, 675}},
        {"right past the least", dialog->rightHandle(), {-1000, 0}, {820, 675}},
        {"bottom past the most", dialog->bottomHandle(), {300, 500}, {820, 780}},
        {"corner", dialog->cornerHandle(), {2000, -100}, {1352, 680}},
    };
    for (const auto &d : drags) {
        SCOPED_TRACE(d.name);
        drag(d.handle, d.delta);
        EXPECT_EQ(dialog->size(), d.size);
    }
    // The handles lie along the right and bottom edges of the work area.
    const QRect area = dialog->workArea()->rect();
    // QRect::right() is left + width - 1, so an area 820 wide gives 819 and the handle covers
    // columns 810 to 819. The strips overlap in the corner, which does not disturb the drags
    // above, as drag() sends its events straight to the given widget.
    EXPECT_EQ(dialog->rightHandle()->geometry(), QRect(area.right() - 9, 0, 10, area.height()));
    EXPECT_EQ(dialog->bottomHandle()->geometry(), QRect(0, area.bottom() - 9, area.width(), 10));
    EXPECT_EQ(dialog->cornerHandle()->geometry(),
              QRect(area.right() - 17, area.bottom() - 17, 18, 18));
    EXPECT_EQ(dialog->cornerHandle()->cursor().shape(), Qt::SizeFDiagCursor);
    EXPECT_EQ(dialog->rightHandle()->cursor().shape(), Qt::SizeHorCursor);
    EXPECT_EQ(dialog->bottomHandle()->cursor().shape(), Qt::SizeVerCursor);
}

TEST_F(SettingsDialogTest, EveryWayOutClosesTheDialogAndEndsTheCall)
{
    const struct
    {
        const char *name;
        std::function<void(SettingsDialog *)> act;
        int mcpSetupCalls;
    } ways[] = {
        {"Close", [](SettingsDialog *d) { QTest::mouseClick(d->closeButton(), Qt::LeftButton); },
         0},
        {"Esc", [](SettingsDialog *d) { QTest::keyClick(d, Qt::Key_Escape); }, 0},
        {"scrim",
         [](SettingsDialog *d) {
             // The point lies in the margin around the centred dialog, so the click meets the
             // parent and not the dialog.
             QTest::mouseClick(d->parentWidget(), Qt::LeftButton, {}, QPoint(5, 5));
         },
         0},
        {"Open MCP Setup",
         [](SettingsDialog *d) {
             // The section is selected first so that the button's page is the one on show when the
             // click comes.
             d->controller().selectSection(SettingsSection::mcp);
             QTest::mouseClick(d->openMcpSetupButton(), Qt::LeftButton);
         },
         1},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.name);
        // Counted afresh for each way, so that the expected number does not depend on the order of
        // the table.
        mcpSetupCalls = 0;
        SettingsDialog *dialog = open();
        ASSERT_NE(dialog, nullptr);
        // Turns null when the dialog is deleted, which shows that it is destroyed and not just
        // hidden.
        QPointer<SettingsDialog> watch(dialog);
        // Starts as true, so a way out that never emits changed() fails the check. Later signals
        // overwrite the value, and the last one counts.
        bool openWhenClosed = true;
        QObject::connect(&dialog->controller(), &SettingsDialogController::changed, m_window,
                         [&openWhenClosed, controller = &dialog->controller()] {
                             openWhenClosed = controller->state().dialogOpen;
                         });
        way.act(dialog);
        // The state says closed before the widgets go.
        EXPECT_FALSE(openWhenClosed);
        // Has to come before the check on watch: the flush inside closed() carries out the
        // deferred deletion.
        EXPECT_TRUE(closed());
        EXPECT_TRUE(watch.isNull());
        EXPECT_EQ(ModalDialog::openIn(m_window), nullptr);
        EXPECT_EQ(mcpSetupCalls, way.mcpSetupCalls);
    }
}

TEST_F(SettingsDialogTest, NavigationSwitchesTheBodyAndLoadsAfterTheFirstFrame)
{
    SettingsDialog *dialog = open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->body()->currentWidget(), dialog->page(SettingsSection::general));
    // The flag is off: no "Auth" row.
    EXPECT_FALSE(dialog->navRow(SettingsSection::auth)->isVisible());
    EXPECT_TRUE(dialog->navRow(SettingsSection::about)->isVisible());
    EXPECT_TRUE(waitUntil([&] { return fakes.log->contains(u"mcp.load"_s); }));
    // Together with the wait above, this fixes the order: the gateway is reloaded before the MCP
    // entry appears.
    EXPECT_EQ(fakes.log->first(), u"gateway.reload"_s);

    QTest::mouseClick(dialog->navRow(SettingsSection::mcp), Qt::LeftButton);
    EXPECT_EQ(dialog->body()->currentWidget(), dialog->page(SettingsSection::mcp));
    QTest::mouseClick(dialog->navRow(SettingsSection::about), Qt::LeftButton);
    EXPECT_EQ(dialog->body()->currentWidget(), dialog->page(SettingsSection::about));
    EXPECT_TRUE(dialog->versionLine()->isVisible());

    // A switch click saves; the theme choice reaches the callback.
    QTest::mouseClick(dialog->navRow(SettingsSection::general), Qt::LeftButton);
    // A disabled switch ignores clicks, so the click waits until the switch accepts input.
    EXPECT_TRUE(waitUntil([&] { return dialog->autoExpandSwitch()->isEnabled(); }));
    QTest::mouseClick(dialog->autoExpandSwitch(), Qt::LeftButton);
    // The status text is the sign that the save has finished; only then is the switch's final
    // position checked.
    EXPECT_TRUE(waitUntil(
        [&] { return dialog->generalStatus()->text() == u"Saved general display settings."_s; }));
    EXPECT_TRUE(dialog->autoExpandSwitch()->isChecked());
    // The dialog was opened with "Dark", so the first segment is a real change. The exact list
    // also proves that neither opening nor navigating called the callback.
    dialog->themeChoice()->segment(0)->click();
    EXPECT_EQ(themes, QStringList{u"Light"_s});
}

} // namespace
} // namespace tovrin::ui
