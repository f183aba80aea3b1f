#include "ui/widgets/text_block.h"

#include "pane_test.h"

#include <QApplication>
#include <QClipboard>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

class TextBlockTest : public test::PaneTest
{
protected:
    TextBlock *make(const QString &text, int width = 300)
    {
        auto *block = new TextBlock;
        block->setText(text);
        block->resize(width, 200);
        block->show();
        return block;
    }
};

TEST_F(TextBlockTest, AppendingKeepsTheSelectionAndRelaysTheEnd)
{
    TextBlock *block = make(u"first line\r"_s);
    block->setSelection(0, 5);
    QSignalSpy changed(block, &TextBlock::selectionChanged);
    const int before = block->heightForWidth(300);

    block->appendText(u"\nsecond"_s);
    block->appendText(u" line\nthird"_s);
    EXPECT_EQ(block->text(), u"first line\r\nsecond line\nthird"_s);
    EXPECT_EQ(block->selectedText(), u"first"_s);
    EXPECT_EQ(changed.count(), 0);
    // "\r" then "\n" in two appends is one line end: three lines, not four.
    const qreal line = QFontMetricsF(block->textStyle().apply(block->font())).height();
    EXPECT_NEAR(block->heightForWidth(300), before + line, 2);
    // The end is found where it was laid out.
    EXPECT_EQ(block->positionAt(QPointF(1000, 2.5 * line)), block->text().size());
}

TEST_F(TextBlockTest, AStreamedLongParagraphLaysOutAsTheWholeTextWould)
{
    // Appended a word at a time and laid out after each append, as a streamed reply is.
    TextBlock *streamed = make(QString());
    QString text;
    for (int i = 0; i < 1500; ++i) {
        const QString word = (i % 7 == 0 ? u"streaming "_s : u"tok "_s);
        text += word;
        streamed->appendText(word);
        streamed->heightForWidth(300);
    }
    TextBlock *whole = make(text);
    const qreal line = QFontMetricsF(whole->textStyle().apply(whole->font())).height();
    for (const int width : {300, 180, 300}) {
        SCOPED_TRACE(width);
        streamed->resize(width, 200);
        whole->resize(width, 200);
        ASSERT_EQ(streamed->heightForWidth(width), whole->heightForWidth(width));
        EXPECT_EQ(streamed->idealWidth(width), whole->idealWidth(width));
        for (const qreal y : {0.5, 7.5, 40.5, 99.5}) {
            const QPointF point(width * 0.6, y * line);
            EXPECT_EQ(streamed->positionAt(point), whole->positionAt(point)) << y;
        }
        // Appends after a change of width go on from the new lines.
        streamed->appendText(u"end "_s);
        whole->appendText(u"end "_s);
    }
    EXPECT_EQ(streamed->text(), whole->text());
    streamed->setSelection(10, 3000);
    EXPECT_EQ(streamed->selectedText(), whole->text().mid(10, 2990));
}

TEST_F(TextBlockTest, SelectsByDraggingAndCopies)
{
    TextBlock *block = make(u"alpha beta gamma"_s);
    QTest::mousePress(block, Qt::LeftButton, {}, QPoint(1, 5));
    QTest::mouseMove(block, QPoint(250, 5));
    QTest::mouseRelease(block, Qt::LeftButton, {}, QPoint(250, 5));
    EXPECT_EQ(block->selectedText(), u"alpha beta gamma"_s);

    block->setSelection(6, 10);
    QTest::keyClick(block, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), u"beta"_s);

    QTest::keyClick(block, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(block->selectedText(), block->text());
}

TEST_F(TextBlockTest, CutsToTheMaximumLinesWithAnEllipsis)
{
    TextBlock *block = make(u"one\ntwo\nthree"_s);
    const int whole = block->heightForWidth(300);
    block->setMaximumLines(2);
    EXPECT_TRUE(block->isElided());
    EXPECT_LT(block->heightForWidth(300), whole);
    block->setMaximumLines(3);
    EXPECT_FALSE(block->isElided());

    // One wrapped paragraph is cut by its visual lines too.
    TextBlock *wrapped = make(u"word "_s.repeated(200), 200);
    wrapped->setMaximumLines(2);
    EXPECT_TRUE(wrapped->isElided());
    const qreal line = QFontMetricsF(wrapped->textStyle().apply(wrapped->font())).height();
    EXPECT_NEAR(wrapped->heightForWidth(200), 2 * line, 2);
    // A point on the cut line maps into the text, never past what is shown.
    EXPECT_LT(wrapped->positionAt(QPointF(199, 1.5 * line)), 200);
}

TEST_F(TextBlockTest, TakesOddTextsWithoutHarm)
{
    TextBlock *block = make(u"\U0001F1E9\U0001F1EA"_s.repeated(300) + u"e\u0301\r\r\n"_s);
    block->setMaximumLines(1);
    EXPECT_TRUE(block->isElided());
    block->setText(QString());
    EXPECT_FALSE(block->isElided());
    EXPECT_GT(block->heightForWidth(300), 0);
    block->setText(QString(200'000, u'x'));
    EXPECT_TRUE(block->isElided());
    block->setMaximumLines(0);
    EXPECT_GT(block->heightForWidth(300), 1000); // one long word wraps anywhere
}

} // namespace
} // namespace tovrin::ui
