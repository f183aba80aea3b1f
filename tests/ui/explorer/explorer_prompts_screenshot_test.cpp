/*
 * Pictures the agent menu and the text prompt in the dark theme and measures where certain colours
 * land. The menu is built from the rule entries and drawn as a widget of its own, without being
 * opened at a pointer. The prompt is used step by step: start the request, wait for the dialog and
 * its focus, take the picture, enter a name, press Return and collect the answer. Expected colours
 * come from the current theme, which the fixture sets before a test builds its widgets.
 */
#include "controllers/app_themes.h"
#include "controllers/explorer/explorer_menu_rules.h"
#include "pane_test.h"
#include "ui/explorer/explorer_prompts.h"
#include "ui/widgets/modal_dialog.h"
#include "ui/widgets/theme_roles.h"
#include "wait.h"
#include "widget_screenshot.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

class ExplorerPromptsScreenshotTest : public test::PaneTest
{
protected:
    void SetUp() override
    {
        PaneTest::SetUp();
        applyTheme(AppThemes::darkTheme());
    }
};

TEST_F(ExplorerPromptsScreenshotTest, AgentMenuWithHintsAndTheDestructiveEntry)
{
    // The menu gets no parent, so the unique_ptr is its only owner.
    std::unique_ptr<QMenu> menu(ModalExplorerPrompts::createMenu(
        ExplorerMenuRules::entries(ExplorerMenuKind::agent), nullptr));
    // The picture is of the menu itself, so the rectangles from actionGeometry() can be used in it
    // without an offset.
    test::WidgetScreenshot shot(menu.get(), menu->sizeHint());
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"explorer_agent_menu_dark"_s).toStdString());
    QStringList labels;
    for (QAction *action : menu->actions()) {
        // Separators are left out of both the count of six and the height check.
        if (!action->isSeparator()) {
            labels.append(action->text());
            EXPECT_TRUE(menu->actionGeometry(action).height() >= 34)
                << action->text().toStdString();
        }
    }
    EXPECT_EQ(labels.size(), 6);
    // The delete entry's icon and label are drawn in the error colour, its "Del" hint dimmer at
    // the right; the rename entry's "F2" hint likewise.
    QAction *remove = menu->actions().last();
    const QColor error = ThemeRoles::current().error;
    const QColor dim = ThemeRoles::current().outline;
    const QRect removeRow = menu->actionGeometry(remove);
    // Starts 40 pixels in, past the icon, and ends at the middle, before the hint. In a row 240
    // wide it covers x from 40 to 119, so error colour found here comes from the label and not
    // from the icon.
    const QRect removeLabel(removeRow.left() + 40, removeRow.top(), removeRow.width() / 2 - 40,
                            removeRow.height());
    EXPECT_GT(
        shot.countPixels(removeRow, [&](QColor c) { return test::colorDistance(c, error) < 40; }),
        10);
    EXPECT_GT(
        shot.countPixels(removeLabel, [&](QColor c) { return test::colorDistance(c, error) < 40; }),
        10);
    // Counts dim pixels in a strip 50 wide at the right end of a row, where the hint is drawn.
    auto hintPixels = [&](QAction *action) {
        const QRect row = menu->actionGeometry(action);
        return shot.countPixels(QRect(row.right() - 50, row.top(), 50, row.height()),
                                [&](QColor c) { return test::colorDistance(c, dim) < 30; });
    };
    EXPECT_GT(hintPixels(menu->actions().first()), 5);
    EXPECT_GT(hintPixels(remove), 5);
    // This entry has no hint, so its strip must be almost empty; at most two stray pixels are let
    // through.
    EXPECT_LT(hintPixels(menu->actions().at(2)), 3);
}

TEST_F(ExplorerPromptsScreenshotTest, NewDataTableDialogOverTheWindow)
{
    // Declared first and so destroyed last: the picture helper and the prompts are both given a
    // raw pointer to it.
    auto window = std::make_unique<QWidget>();
    test::WidgetScreenshot shot(window.get(), QSize(800, 500));
    ModalExplorerPrompts prompts(window.get());
    ExplorerPrompts::TextRequest request{u"New Data Table for Writer"_s,
                                         u"Table name"_s,
                                         u"e.g. support_tickets"_s,
                                         {},
                                         u"Create"_s,
                                         true,
                                         [](const QString &text) { return !text.isEmpty(); }};
    QCoro::Task<std::optional<QString>> answer = prompts.askText(request);
    ASSERT_TRUE(test::waitUntil([&] { return ModalDialog::openIn(window.get()) != nullptr; }));
    ModalDialog *dialog = ModalDialog::openIn(window.get());
    auto *field = dialog->findChild<QLineEdit *>(u"explorer_dialog.field"_s);
    // Waiting for the focus makes the picture show the field in its focused state every time.
    ASSERT_TRUE(test::waitUntil([&] { return field->hasFocus(); }));
    ASSERT_TRUE(shot.take());
    SCOPED_TRACE(shot.save(u"explorer_new_table_dialog_dark"_s).toStdString());
    EXPECT_TRUE(shot.shows(dialog));
    EXPECT_TRUE(shot.shows(field));
    EXPECT_EQ(field->placeholderText(), u"e.g. support_tickets"_s);
    QStringList texts;
    for (const QLabel *label : dialog->findChildren<QLabel *>()) {
        texts.append(label->text());
    }
    EXPECT_TRUE(texts.contains(u"New Data Table for Writer"_s));
    EXPECT_TRUE(texts.contains(u"Table name"_s));
    auto *cancel = dialog->findChild<QPushButton *>(u"explorer_dialog.cancel"_s);
    auto *create = dialog->findChild<QPushButton *>(u"explorer_dialog.action"_s);
    EXPECT_TRUE(shot.shows(cancel));
    EXPECT_TRUE(shot.shows(create));
    EXPECT_LT(shot.rectOf(cancel).left(), shot.rectOf(create).left());
    field->setText(u"orders"_s);
    QTest::keyClick(field, Qt::Key_Return);
    // Return has ended the prompt, and waitFor() runs the event loop until the task delivers the
    // text.
    const std::optional<QString> typed = QCoro::waitFor(std::move(answer));
    EXPECT_EQ(typed, u"orders"_s);
}

} // namespace
} // namespace tovrin::ui
