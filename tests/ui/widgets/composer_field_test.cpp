/*
 * Sends key and input method events to a focused field and reads back its text, caret, height and
 * send signals. Plain Enter only emits sendRequested and leaves the text to whoever receives it,
 * while Shift+Enter edits the text and sends nothing. While an input method composes, Enter does
 * not send. The height grows by whole lines within the set range, and beyond it the field scrolls.
 */
#include "ui/widgets/composer_field.h"

#include "pane_test.h"

#include <QInputMethodEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

class ComposerFieldTest : public test::PaneTest
{
protected:
    void SetUp() override
    {
        PaneTest::SetUp();
        m_field = new ComposerField;
        m_field->resize(400, 40);
        m_field->show();
        m_field->setFocus();
    }

    ComposerField *m_field = nullptr;
};

TEST_F(ComposerFieldTest, EnterAsksToSendAndNeverChangesTheText)
{
    QSignalSpy send(m_field, &ComposerField::sendRequested);
    m_field->setText(u"hello"_s);
    QTest::keyClick(m_field, Qt::Key_Return);
    // The keypad's Enter is a different key code with its own modifier, so it needs a check apart
    // from Return.
    QTest::keyClick(m_field, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(send.count(), 2);
    EXPECT_EQ(m_field->text(), u"hello"_s);
}

TEST_F(ComposerFieldTest, ShiftEnterReplacesTheSelectionOrFallsBackToTheEnd)
{
    QSignalSpy send(m_field, &ComposerField::sendRequested);
    // Set by the program: no selection yet, so the break goes to the end.
    m_field->setText(u"hello world"_s);
    QTest::keyClick(m_field, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(m_field->text(), u"hello world\n"_s);
    // The eleven characters plus the break put the caret at 12, behind the new line.
    EXPECT_EQ(m_field->textCursor().position(), 12);

    QTextCursor cursor = m_field->textCursor();
    cursor.setPosition(5);
    cursor.setPosition(11, QTextCursor::KeepAnchor);
    m_field->setTextCursor(cursor);
    // Home without Shift also drops the selection, so the same range has to be set again below.
    QTest::keyClick(m_field, Qt::Key_Home); // the user moves the caret
    cursor.setPosition(5);
    cursor.setPosition(11, QTextCursor::KeepAnchor);
    m_field->setTextCursor(cursor);
    QTest::keyClick(m_field, Qt::Key_Return, Qt::ShiftModifier);
    // Positions 5 to 11 cover " world", so the new break takes its place: "hello", that break,
    // then the one left from before. The caret lands behind the first, at 6.
    EXPECT_EQ(m_field->text(), u"hello\n\n"_s);
    EXPECT_EQ(m_field->textCursor().position(), 6);
    EXPECT_EQ(send.count(), 0);
}

TEST_F(ComposerFieldTest, EnterGoesToTheInputMethodWhileItComposes)
{
    QSignalSpy send(m_field, &ComposerField::sendRequested);
    // This is preedit text, shown while composing but not yet part of the document.
    QInputMethodEvent composing(u"ni"_s, {});
    QCoreApplication::sendEvent(m_field, &composing);
    QTest::keyClick(m_field, Qt::Key_Return);
    EXPECT_EQ(send.count(), 0);

    QInputMethodEvent committed;
    // An event with a commit string and no preedit ends the composition, so the next Return sends
    // again. The text then holds just the committed character, without "ni" or a stray break.
    committed.setCommitString(u"\u4F60"_s);
    QCoreApplication::sendEvent(m_field, &committed);
    QTest::keyClick(m_field, Qt::Key_Return);
    EXPECT_EQ(send.count(), 1);
    EXPECT_EQ(m_field->text(), u"\u4F60"_s);
}

TEST_F(ComposerFieldTest, HeightFollowsTheLinesBetweenTheMinimumAndTheMaximum)
{
    m_field->setLineRange(2, 4);
    const int empty = m_field->height();
    m_field->setText(u"a"_s);
    // One line is below the minimum of two, so the height must equal that of the empty field.
    EXPECT_EQ(m_field->height(), empty);
    m_field->setText(u"a\nb\nc"_s);
    const int three = m_field->height();
    EXPECT_GT(three, empty);
    EXPECT_EQ(m_field->verticalScrollBar()->maximum(), 0); // all three lines in view
    m_field->setText(u"a\nb\nc\nd\ne\nf\ng"_s);
    const int many = m_field->height();
    EXPECT_GT(many, three);
    // Seven lines are held to four, so going from three to the maximum adds one line, the same
    // step as from two to three.
    EXPECT_EQ(many - three, three - empty);
    m_field->setText(u"a\nb\nc\nd\ne\nf\ng\nh\ni"_s);
    EXPECT_EQ(m_field->height(), many);
    // The lines that no longer fit must be reachable by scrolling, as the height has stopped
    // growing.
    EXPECT_GT(m_field->verticalScrollBar()->maximum(), 0);
}

} // namespace
} // namespace tovrin::ui
