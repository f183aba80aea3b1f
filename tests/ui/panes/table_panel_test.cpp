/*
 * Works the table pane as a user would, with clicks, drags and keys, and checks the widgets, the
 * controller and the CSV file on disk. Tests that need rows call defineWithRows before openPanel,
 * because the pane reads the files when it loads. Loads, saves and dialogs finish later than the
 * event that starts them, so most steps are followed by a wait on a visible result. Column widths,
 * sort and editor height are also followed through the controller, which has to agree with what is
 * drawn.
 */
#include "ui/panes/table_panel.h"

#include "pane_test.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/modal_dialog.h"
#include "ui/widgets/progress_button.h"
#include "wait.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

using test::waitUntil;

class TablePanelTest : public test::PaneTest
{
protected:
    // A shown pane on table "t" of agent "a1", its first load done, in an active window as
    // shortcuts and dialogs need.
    TablePanel *openPanel(std::shared_ptr<Agent> agent = makeAgent())
    {
        auto *panel = new TablePanel;
        panel->setInputs(
            std::move(agent), u"t"_s, 0, [this] { ++plannerAsks; }, std::make_shared<KeptEdits>());
        panel->resize(900, 720);
        panel->show();
        panel->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(panel));
        EXPECT_TRUE(waitUntil([&] { return !panel->controller().isLoading(); }));
        return panel;
    }

    static std::shared_ptr<Agent> makeAgent()
    {
        return std::make_shared<Agent>(u"a1"_s, u"Agent"_s,
                                       Timestamp::fromMillisSinceEpoch(0, true));
    }

    // The values of v are chosen for sorting: two numbers whose order differs as text, and two
    // letters in different case. The last row has no line end, so it also shows that such a file
    // is read in full.
    void defineWithRows()
    {
        putUnderAgents(u"a1/data/tables/t.json"_s,
                       QByteArray(R"({"description": "d", "key_field": "k", "columns": ["v"]})"));
        putUnderAgents(u"a1/data/tables/t.csv"_s, QByteArray("k,v\r\n1,10\r\n2,9\r\n3,a\r\n4,B"));
    }

    static QStringList columnTexts(TablePanel &panel, int column)
    {
        // Reads the rows as the grid's model gives them, so the result follows the current sort
        // and not the order in the file.
        QStringList texts;
        const QAbstractItemModel *model = panel.grid()->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            texts.append(model->index(row, column).data().toString());
        }
        return texts;
    }

    static QString headerText(TablePanel &panel, int section)
    {
        return panel.grid()->model()->headerData(section, Qt::Horizontal).toString();
    }

    // Presses at from, moves to to with the button held, and releases there. The moves are sent
    // by hand: they must carry the held button, which views check.
    static void drag(QWidget *target, QPoint from, QPoint to)
    {
        QTest::mousePress(target, Qt::LeftButton, {}, from);
        // Two moves, halfway and at the end: a drag of 1200 pixels to the right reports 600 and
        // then 1200. The pane therefore sees a movement before the final point and not just a
        // jump.
        for (const QPoint at : {(from + to) / 2, to}) {
            // A move has no button that caused it, so that argument is NoButton, while the held
            // one goes into the set of buttons.
            QMouseEvent move(QEvent::MouseMove, at, target->mapToGlobal(at), Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(target, &move);
        }
        QTest::mouseRelease(target, Qt::LeftButton, {}, to);
    }

    static QLineEdit *cellField(TablePanel &panel)
    {
        // Null while no dialog is open, which lets the tests wait on this call until the dialog is
        // there. The result belongs to the dialog and must not be used after it closes.
        ModalDialog *dialog = ModalDialog::openIn(&panel);
        return dialog ? dialog->findChild<QLineEdit *>(u"table_cell.field"_s) : nullptr;
    }

    static bool dialogTitled(TablePanel &panel, const QString &title)
    {
        ModalDialog *dialog = ModalDialog::openIn(&panel);
        if (!dialog) {
            return false;
        }
        // Looks for the title among all labels of the dialog and ignores which of them carries it.
        const QList<QLabel *> labels = dialog->findChildren<QLabel *>();
        return std::any_of(labels.begin(), labels.end(),
                           [&](const QLabel *label) { return label->text() == title; });
    }

    int plannerAsks = 0;
};

TEST_F(TablePanelTest, ShowsEachStateAndCreatesTheTableWithCtrlS)
{
    // Starts without an agent, and the same pane is given one below, so the test also covers the
    // change from the placeholder to the table.
    TablePanel *panel = openPanel(nullptr);
    EXPECT_TRUE(panel->placeholder()->isVisible());
    EXPECT_EQ(panel->placeholder()->text(), u"Select an agent to view this table."_s);

    panel->setInputs(
        makeAgent(), u"t"_s, 0, [this] { ++plannerAsks; }, nullptr);
    // No file for t exists yet, so this load ends with a table that isn't created, and the editor
    // offers a definition whose key field is null.
    ASSERT_TRUE(waitUntil([&] { return !panel->controller().isLoading(); }));
    EXPECT_FALSE(panel->placeholder()->isVisible());
    EXPECT_EQ(panel->title()->text(), u"Table: t"_s);
    EXPECT_EQ(panel->stateLine()->text(),
              u"Not yet created \u2014 set a key field below to create this table"_s);
    EXPECT_EQ(panel->definitionPath()->text(), u"data/tables/t.json"_s);
    EXPECT_FALSE(panel->syncButton()->isVisible());
    EXPECT_FALSE(panel->statusLine()->isVisible());
    EXPECT_TRUE(panel->gridMessage()->isVisible());
    EXPECT_EQ(panel->gridMessage()->text(), u"Set a key field above to create this table"_s);
    EXPECT_TRUE(panel->editor()->toPlainText().contains(u"\"key_field\": null"_s));
    // The height a new pane starts with; the drag test below counts from it.
    EXPECT_EQ(panel->editor()->height(), 160);

    panel->askPlannerButton()->click();
    EXPECT_EQ(plannerAsks, 1);

    panel->editor()->setFocus();
    // The definition replaces the whole text. Its second column has a space and a letter outside
    // ASCII, which have to come through to the message and the file unchanged.
    panel->editor()->setPlainText(
        uR"({"description": "Prices", "key_field": "sym", "columns": ["price", "näme x"]})"_s);
    QTest::keyClick(panel->editor(), Qt::Key_S, Qt::ControlModifier);
    // The status line was hidden before, so its appearing marks the end of the save.
    ASSERT_TRUE(waitUntil([&] { return panel->statusLine()->isVisible(); }));
    EXPECT_EQ(panel->statusLine()->text(), u"Saved."_s);
    EXPECT_EQ(panel->stateLine()->text(), u"Created \u2014 0 row(s)"_s);
    EXPECT_TRUE(panel->syncButton()->isVisible());
    // The key is put before the listed columns, here and in the file's header line.
    EXPECT_EQ(panel->gridMessage()->text(), u"No rows yet \u2014 columns: sym, price, näme x"_s);
    // A table without rows is its header line alone, without a line end.
    EXPECT_EQ(readUnderAgents(u"a1/data/tables/t.csv"_s), u"sym,price,näme x"_s);
}

TEST_F(TablePanelTest, HeaderClicksSortAndColumnDragsStayWithinBounds)
{
    defineWithRows();
    TablePanel *panel = openPanel();
    ASSERT_TRUE(panel->grid()->isVisible());
    EXPECT_EQ(panel->stateLine()->text(), u"Created \u2014 4 row(s)"_s);
    QHeaderView *header = panel->grid()->horizontalHeader();
    EXPECT_EQ(header->sectionSize(1), 160);

    // 40 pixels into the section, well away from its edges, where a press would resize the column
    // and not sort it.
    const QPoint middleOfV(header->sectionViewportPosition(1) + 40, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, middleOfV);
    EXPECT_EQ(headerText(*panel, 1), u"v \u2191"_s);
    EXPECT_EQ(headerText(*panel, 0), u"k"_s);
    // Numbers as numbers, any pair with text as text: upper case before lower case.
    EXPECT_EQ(columnTexts(*panel, 1), (QStringList{u"9"_s, u"10"_s, u"B"_s, u"a"_s}));
    // A second click on the same header reverses the order, and the arrow in its text turns with
    // it.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, middleOfV);
    EXPECT_EQ(headerText(*panel, 1), u"v \u2193"_s);
    EXPECT_EQ(columnTexts(*panel, 1), (QStringList{u"a"_s, u"B"_s, u"10"_s, u"9"_s}));

    // Two pixels inside the right edge, where the header takes a press as a resize. The position
    // is worked out at each call because the drags change it: a section at 160 that is 160 wide
    // gives 318.
    const auto edgeOf = [&](int section) {
        return QPoint(header->sectionViewportPosition(section) + header->sectionSize(section) - 2,
                      header->height() / 2);
    };
    // 160 + 1200 would be 1360, so the width stops at the upper bound of 800.
    drag(header->viewport(), edgeOf(1), edgeOf(1) + QPoint(1200, 0));
    EXPECT_EQ(header->sectionSize(1), 800);
    // The drag to the left goes further than the column can shrink, so it stops at the lower bound
    // of 60.
    drag(header->viewport(), edgeOf(0), edgeOf(0) - QPoint(140, 0));
    EXPECT_EQ(header->sectionSize(0), 60);
    // The controller keeps widths by column name, and the dragged width has to reach it, or the
    // reload below could not restore it.
    EXPECT_EQ(panel->controller().columnWidth(u"v"_s), 800);

    // A reload keeps the widths and the sort.
    panel->refreshButton()->click();
    // The button is enabled again when the reload is over.
    ASSERT_TRUE(waitUntil([&] { return panel->refreshButton()->isEnabled(); }));
    EXPECT_EQ(header->sectionSize(0), 60);
    EXPECT_EQ(header->sectionSize(1), 800);
    EXPECT_EQ(columnTexts(*panel, 1), (QStringList{u"a"_s, u"B"_s, u"10"_s, u"9"_s}));
    EXPECT_EQ(panel->grid()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(panel->grid()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

// Each drag starts from the height the previous one left, so the order of the three matters.
TEST_F(TablePanelTest, TheHandleDragsTheEditorHeightWithinBounds)
{
    TablePanel *panel = openPanel();
    QWidget *handle = panel->resizeHandle();
    EXPECT_EQ(handle->cursor().shape(), Qt::SizeVerCursor);
    // Given in the handle's own coordinates, so it stays right when the handle moves along with
    // the editor's edge.
    const QPoint centre = handle->rect().center();
    drag(handle, centre, centre + QPoint(0, 100));
    // 160 + 100. The controller's value and the editor's real height are both checked, since one
    // could change without the other.
    EXPECT_EQ(panel->controller().editorHeight(), 260);
    EXPECT_EQ(panel->editor()->height(), 260);
    drag(handle, centre, centre - QPoint(0, 900));
    // 260 - 900 falls below zero and is held at the lower bound of 100.
    EXPECT_EQ(panel->controller().editorHeight(), 100);
    drag(handle, centre, centre + QPoint(0, 2000));
    // 100 + 2000 is held at the upper bound of 640.
    EXPECT_EQ(panel->controller().editorHeight(), 640);
    EXPECT_EQ(panel->editor()->height(), 640);
}

TEST_F(TablePanelTest, TheCellDialogAnswersWithEnterOrSaveAndCancelsWithEsc)
{
    defineWithRows();
    TablePanel *panel = openPanel();
    QTableView *grid = panel->grid();
    // Column 0 is the key, so this is v in the row with key 1, which holds 10.
    const QModelIndex first = grid->model()->index(0, 1);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(first).center());
    ASSERT_TRUE(waitUntil([&] { return cellField(*panel) != nullptr; }));
    EXPECT_TRUE(dialogTitled(*panel, u"Edit \"v\""_s));
    QLineEdit *field = cellField(*panel);
    EXPECT_EQ(field->text(), u"10"_s);
    EXPECT_TRUE(waitUntil([&] { return field->hasFocus(); }));
    // The markup must stay plain text in the grid, and the comma and the quotes force quoting in
    // the file.
    field->setText(u"<b>x, \"y\"</b>"_s);
    QTest::keyClick(field, Qt::Key_Return);
    // The grid shows the new value once the edit is through; the file is read only after that.
    ASSERT_TRUE(waitUntil([&] { return columnTexts(*panel, 1).first() == u"<b>x, \"y\"</b>"_s; }));
    // In the CSV the cell is enclosed in quotes and each quote within it is doubled, so "y" is
    // written as ""y"".
    EXPECT_TRUE(
        readUnderAgents(u"a1/data/tables/t.csv"_s).contains(u"1,\"<b>x, \"\"y\"\"</b>\""_s));

    // Enter on the current cell opens it; Esc answers nothing.
    grid->setFocus();
    // Row 1 has key 2 and the value 9. It stays the current cell after Esc, so the next Enter
    // opens the same one.
    grid->setCurrentIndex(grid->model()->index(1, 1));
    QTest::keyClick(grid, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return cellField(*panel) != nullptr; }));
    EXPECT_EQ(cellField(*panel)->text(), u"9"_s);
    QTest::keyClick(cellField(*panel), Qt::Key_Escape);
    // The dialog has to be gone before the next Enter, or the key and the search for the field
    // would meet the old one.
    ASSERT_TRUE(waitUntil([&] { return ModalDialog::openIn(panel) == nullptr; }));
    EXPECT_EQ(columnTexts(*panel, 1).at(1), u"9"_s);

    // Save with an empty field stores an empty cell.
    QTest::keyClick(grid, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return cellField(*panel) != nullptr; }));
    cellField(*panel)->clear();
    ModalDialog::openIn(panel)->findChild<QPushButton *>(u"table_cell.save"_s)->click();
    // Empty text is an answer here, unlike Esc, which leaves the value as it was.
    ASSERT_TRUE(waitUntil([&] { return columnTexts(*panel, 1).at(1).isEmpty(); }));
    // The row keeps its key and its comma, so the number of cells stays the same as in the header.
    EXPECT_TRUE(readUnderAgents(u"a1/data/tables/t.csv"_s).contains(u"\r\n2,\r\n"_s));
    // Saving a cell leaves the status line empty, while saving the definition reports "Saved."
    // there.
    EXPECT_TRUE(panel->statusLine()->text().isEmpty());
}

} // namespace
} // namespace tovrin::ui
