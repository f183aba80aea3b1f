/*
 * Opens the settings dialog over a main window on scripted services, waits until its first loading
 * has ended, and takes one picture. The checks then compare widget rectangles and pixel colours in
 * that picture with the expected layout and the theme's colour roles. Closing the dialog comes
 * last, because the coroutine behind it has to finish while the scripted services still exist.
 */
#include "controllers/app_themes.h"
#include "pane_test.h"
#include "scripted_settings_services.h"
#include "ui/settings/settings_dialog.h"
#include "ui/widgets/theme_roles.h"
#include "ui/widgets/toggle_switch.h"
#include "wait.h"
#include "widget_screenshot.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

class SettingsDialogScreenshotTest : public test::PaneTest
{
};

TEST_F(SettingsDialogScreenshotTest, TheGeneralSectionOverTheMainWindow)
{
    // Declared first and so destroyed last: the task further down works on the services taken from
    // here.
    test::ScriptedSettingsServices fakes;
    auto *window = new QWidget;
    test::WidgetScreenshot shot(window, QSize(1400, 900));
    QCoro::Task<> shown = showSettingsDialog(window, fakes.services(), {}, {},
                                             AppThemes::nameOf(AppThemes::darkTheme()));
    SettingsDialog *dialog = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        dialog = qobject_cast<SettingsDialog *>(ModalDialog::openIn(window));
        return dialog != nullptr;
    }));
    // The loading at opening has filled the section.
    ASSERT_TRUE(test::waitUntil([&] {
        // The log entry proves that loading has begun. Without it the two idle checks could
        // already pass before the first task starts, and the picture would show unfilled fields.
        return fakes.log->contains(u"mcp.load"_s) && !dialog->controller().state().generalBusy
               && dialog->controller().tasks().runningCount() == 0;
    }));
    ASSERT_TRUE(shot.take());
    // The picture is saved here, and the returned text is added to the message of every later
    // failure in this test.
    SCOPED_TRACE(shot.save(u"settings_dialog_general"_s).toStdString());

    const QRect box = shot.rectOf(dialog);
    // Three quarters of the window on both axes: 1400 * 0.75 = 1050 and 900 * 0.75 = 675.
    EXPECT_EQ(box.size(), QSize(1050, 675));
    // Being in the picture is not enough: the part's whole rectangle must also lie within the
    // dialog's box.
    const auto visibleInside = [&](const QWidget *part) {
        return shot.shows(part) && box.contains(shot.rectOf(part));
    };
    auto *title = dialog->findChild<QLabel *>(u"modal.title"_s);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), u"Settings"_s);
    EXPECT_TRUE(visibleInside(title));
    for (const SettingsSection section : {SettingsSection::general, SettingsSection::mcp,
                                          SettingsSection::llm, SettingsSection::about}) {
        EXPECT_TRUE(visibleInside(dialog->navRow(section))) << int(section);
    }
    // The row exists even when its section is not offered, so it is checked for being hidden and
    // not for being null.
    EXPECT_FALSE(dialog->navRow(SettingsSection::auth)->isVisible());
    // The casts give the braced list one element type; the accessors return different widget
    // classes.
    for (const QWidget *part : {static_cast<const QWidget *>(dialog->generalHeading()),
                                static_cast<const QWidget *>(dialog->agentsDirectoryField()),
                                static_cast<const QWidget *>(dialog->saveButton()),
                                static_cast<const QWidget *>(dialog->telemetrySwitch()),
                                static_cast<const QWidget *>(dialog->timestampsSwitch()),
                                static_cast<const QWidget *>(dialog->autoExpandSwitch()),
                                static_cast<const QWidget *>(dialog->closeButton())}) {
        EXPECT_TRUE(visibleInside(part)) << part->objectName().toStdString();
    }
    // The rows stand in the stated order, navigation left of the body.
    EXPECT_LT(shot.rectOf(dialog->navRow(SettingsSection::general)).right(),
              shot.rectOf(dialog->generalHeading()).left());
    // QRect::bottom() is the last row inside the rectangle, so a strict comparison means the two
    // rows share no pixel line.
    EXPECT_LT(shot.rectOf(dialog->navRow(SettingsSection::general)).bottom(),
              shot.rectOf(dialog->navRow(SettingsSection::mcp)).top());
    EXPECT_LT(shot.rectOf(dialog->telemetrySwitch()).bottom(),
              shot.rectOf(dialog->timestampsSwitch()).top());
    EXPECT_GT(shot.rectOf(dialog->closeButton()).left(), box.center().x());

    const ThemeRoles &roles = ThemeRoles::current();
    // The heading's text is drawn, and the shown section's row carries the primary tint.
    EXPECT_GT(
        shot.countPixels(shot.rectOf(dialog->generalHeading()),
                         [&](QColor c) { return test::colorDistance(c, roles.surface) > 80; }),
        40);
    // Both rows are sampled at the same offset, 12 pixels from the right end and 6 below the top,
    // so a difference comes from the fill and not from the place.
    const QRect selected = shot.rectOf(dialog->navRow(SettingsSection::general));
    const QRect other = shot.rectOf(dialog->navRow(SettingsSection::llm));
    EXPECT_GT(
        test::colorDistance(shot.colorAt(selected.topLeft() + QPoint(selected.width() - 12, 6)),
                            shot.colorAt(other.topLeft() + QPoint(other.width() - 12, 6))),
        6);
    // The switch that is on (timestamps) shows the primary colour.
    EXPECT_GT(
        shot.countPixels(shot.rectOf(dialog->timestampsSwitch()),
                         [&](QColor c) { return test::colorDistance(c, roles.primary) < 30; }),
        20);

    QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
    EXPECT_TRUE(test::waitUntil([&] {
        // The waiting runs outside exec(), where deleteLater() requests can stay queued, so they
        // are flushed on each poll.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return shown.isReady();
    }));
}

} // namespace
} // namespace tovrin::ui
