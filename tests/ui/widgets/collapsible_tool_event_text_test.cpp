/*
 * Drives the folding tool text with mouse events sent to its inner text block and reads back the
 * expanded flag, the link and the elision. The flag starts from setInitiallyExpanded() and is then
 * changed by clicks. Folded text opens through its link; open text folds through the link or a
 * plain click on the text, while a drag selects. Length is judged both by lines and by visible
 * characters.
 */
#include "ui/widgets/collapsible_tool_event_text.h"

#include "pane_test.h"
#include "ui/widgets/text_block.h"

#include <QFocusEvent>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

class CollapsibleToolEventTextTest : public test::PaneTest
{
protected:
    // A shown element 400 wide holding text.
    CollapsibleToolEventText *make(const QString &text, bool initiallyExpanded)
    {
        auto *element = new CollapsibleToolEventText;
        // The flag goes in before the text, so the text is laid out in its final state from the
        // start.
        element->setInitiallyExpanded(initiallyExpanded);
        element->setText(text);
        element->resize(400, 300);
        element->show();
        return element;
    }

    // Five lines but fewer than 60 characters, so it counts as long by its lines alone.
    const QString m_long = u"Tool call: list()\nTool result: list -> a\nb\nc\nd"_s;
};

TEST_F(CollapsibleToolEventTextTest, ShortTextsShowWholeAndLongOnesFoldToTwoLines)
{
    // Two lines fit the folded form whole, so there is nothing to unfold and no link appears.
    CollapsibleToolEventText *shortText = make(u"Tool call: x()\nTool status: running"_s, false);
    EXPECT_FALSE(shortText->isLong());
    EXPECT_TRUE(shortText->textBlock()->linkText().isEmpty());
    EXPECT_FALSE(shortText->textBlock()->isElided());

    CollapsibleToolEventText *longText = make(m_long, false);
    TextBlock *block = longText->textBlock();
    EXPECT_TRUE(longText->isLong());
    EXPECT_EQ(block->linkText(), u"Show more"_s);
    EXPECT_TRUE(block->isElided());
    // Taken at the same 400 width as the later measurement, so only the folding can make the
    // difference.
    const int collapsedHeight = block->heightForWidth(400);

    QTest::mouseClick(block, Qt::LeftButton, {}, block->linkRect().center().toPoint());
    EXPECT_TRUE(longText->isExpanded());
    EXPECT_EQ(block->linkText(), u"Show less"_s);
    EXPECT_FALSE(block->isElided());
    EXPECT_GT(block->heightForWidth(400), collapsedHeight);

    // The link's rectangle is read afresh for this click, because unfolding has moved it down to
    // the end of the longer text.
    QTest::mouseClick(block, Qt::LeftButton, {}, block->linkRect().center().toPoint());
    EXPECT_FALSE(longText->isExpanded());
}

TEST_F(CollapsibleToolEventTextTest, AClickCollapsesADragSelectsAndACancelledPressDoesNothing)
{
    CollapsibleToolEventText *element = make(m_long, true);
    TextBlock *block = element->textBlock();
    const QPoint at(20, 8); // on the first line

    // A 30-pixel drag selects part of the text and leaves it open.
    QTest::mousePress(block, Qt::LeftButton, {}, at);
    // Thirty pixels is well past the 6-pixel limit for a click, so the release must end a
    // selection and not fold the text under it.
    QTest::mouseMove(block, at + QPoint(30, 0));
    QTest::mouseRelease(block, Qt::LeftButton, {}, at + QPoint(30, 0));
    EXPECT_TRUE(element->isExpanded());
    EXPECT_FALSE(block->selectedText().isEmpty());

    // A press that a popup takes away, then a release on the spot, does nothing.
    QTest::mousePress(block, Qt::LeftButton, {}, at);
    // Sending the focus loss by hand stands for an opening menu without needing one. It has to
    // cancel the pending press; otherwise the release at the same point would pass for a click and
    // fold the text.
    QFocusEvent lost(QEvent::FocusOut, Qt::PopupFocusReason);
    QCoreApplication::sendEvent(block, &lost);
    QTest::mouseRelease(block, Qt::LeftButton, {}, at);
    EXPECT_TRUE(element->isExpanded());

    // A click (within 6 pixels) collapses.
    QTest::mousePress(block, Qt::LeftButton, {}, at);
    QTest::mouseRelease(block, Qt::LeftButton, {}, at + QPoint(4, 0));
    EXPECT_FALSE(element->isExpanded());
    EXPECT_EQ(block->linkText(), u"Show more"_s);
}

TEST_F(CollapsibleToolEventTextTest, ANewInitialValueResetsTheFlagTheSameKeepsTheUsersChoice)
{
    CollapsibleToolEventText *element = make(m_long, false);
    QTest::mouseClick(element->textBlock(), Qt::LeftButton, {},
                      element->textBlock()->linkRect().center().toPoint());
    ASSERT_TRUE(element->isExpanded());
    element->setInitiallyExpanded(false); // rebuilt with the same input
    // The setter compares with the last initial value, not with the present flag, so passing false
    // again leaves the text the user opened as it is.
    EXPECT_TRUE(element->isExpanded());
    element->setInitiallyExpanded(true);
    // Each of these two calls differs from the one before, so each resets the flag, and the user's
    // earlier click is forgotten.
    element->setInitiallyExpanded(false); // the input changed
    EXPECT_FALSE(element->isExpanded());
    EXPECT_EQ(element->textBlock()->linkText(), u"Show more"_s);
}

TEST_F(CollapsibleToolEventTextTest, GraphemesDecideLengthNotCodeUnits)
{
    // Two regional indicators form one visible flag but take four UTF-16 units. 240 flags are 960
    // units and still short; one more passes the limit of 240 graphemes.
    const QString flag = u"\U0001F1E9\U0001F1EA"_s;
    EXPECT_FALSE(make(flag.repeated(240), false)->isLong());
    EXPECT_TRUE(make(flag.repeated(241), false)->isLong());
    EXPECT_TRUE(make(QString(241, u'x'), false)->isLong());
}

} // namespace
} // namespace tovrin::ui
