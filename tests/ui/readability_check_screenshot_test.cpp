/*
 * Checks the readability checker itself on small windows built to contain known problems. Each
 * test lays out widgets, photographs the window at a given size and passes both the picture and
 * the widget tree to the checker, which returns its findings as text lines. The tests compare the
 * start of a line, which names the kind of problem and the widget, and also make sure that
 * acceptable cases nearby are not reported.
 */
#include "pane_test.h"
#include "readability_check.h"
#include "widget_screenshot.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin::ui {
namespace {

class ReadabilityCheckScreenshotTest : public test::PaneTest
{
protected:
    // The problems of window as photographed at size.
    static QStringList problemsOf(QWidget *window, QSize size)
    {
        test::WidgetScreenshot shot(window, size);
        // A failed picture is returned as a problem of its own. An empty list would make the tests
        // that expect no problems pass without anything having been looked at.
        if (!shot.take()) {
            return {u"no picture"_s};
        }
        return test::ReadabilityCheck(window, shot.image()).problemsUnder(window);
    }

    static QLabel *label(const QString &text, const QString &css, QWidget *parent)
    {
        auto *label = new QLabel(text, parent);
        label->setStyleSheet(css);
        return label;
    }
};

TEST_F(ReadabilityCheckScreenshotTest, ContrastIsMeasuredInThePicture)
{
    // Black on white is the largest possible ratio: (1 + 0.05) / (0 + 0.05) = 21. The grey below
    // comes out at about 1.05 / 0.231 = 4.54, just above the usual 4.5 : 1 for normal text.
    EXPECT_NEAR(test::ReadabilityCheck::contrastRatio(Qt::black, Qt::white), 21.0, 0.01);
    EXPECT_NEAR(test::ReadabilityCheck::contrastRatio(QColor(0x76, 0x76, 0x76), Qt::white), 4.54,
                0.01);

    auto *window = new QWidget;
    window->setStyleSheet(u"background: #ffffff;"_s);
    auto *column = new QVBoxLayout(window);
    column->addWidget(label(u"Readable dark text on white"_s, u"color: #0f172a;"_s, window));
    // Light grey on white gives only about 1.8 : 1, too little for text of any size.
    column->addWidget(label(u"Faint grey text on white"_s, u"color: #c0c0c0;"_s, window));
    auto *large = label(u"Large bold heading"_s, u"color: #808080;"_s, window);
    QFont font = large->font();
    // Size and weight make this large text, which has the lower limit. At normal size the same
    // grey would fail 4.5 : 1.
    font.setPixelSize(24);
    font.setWeight(QFont::Bold);
    large->setFont(font);
    column->addWidget(large);
    auto *disabled = label(u"Disabled and faint"_s, u"color: #d0d0d0;"_s, window);
    // Its colour is even fainter than the reported one, so only the disabled state keeps it out of
    // the list.
    disabled->setEnabled(false);
    column->addWidget(disabled);
    column->addStretch();

    const QStringList problems = problemsOf(window, QSize(400, 240));
    // Only the faint text fails: the heading is large and bold (3 : 1 is enough for #808080,
    // 3.95 : 1) and the disabled one is exempt.
    ASSERT_EQ(problems.size(), 1) << problems.join(u'\n').toStdString();
    EXPECT_TRUE(problems.first().startsWith(u"contrast: QLabel \"Faint grey text on white\""_s))
        << problems.first().toStdString();
}

TEST_F(ReadabilityCheckScreenshotTest, CutTextOverlapAndElisionWithoutTooltipAreFound)
{
    auto *window = new QWidget;
    auto *cut = new QLabel(u"A label far too long for its box"_s, window);
    // No layout is used here, so the label keeps these 80 pixels although its text needs far more.
    cut->setGeometry(10, 10, 80, 24);
    auto *first = new QPushButton(u"First"_s, window);
    first->setGeometry(10, 50, 100, 32);
    auto *second = new QPushButton(u"Second"_s, window);
    // The first button covers x 10 to 110 and y 50 to 82, this one x 80 to 180 and y 60 to 92, so
    // they share an area of 30 by 22 pixels.
    second->setGeometry(80, 60, 100, 32);
    // Texts their owners cut, with and without the whole text as tooltip.
    auto *elided = new QLabel(u"An elided te\u2026"_s, window);
    elided->setGeometry(10, 110, 120, 24);
    auto *withTooltip = new QLabel(u"An elided te\u2026"_s, window);
    withTooltip->setToolTip(u"An elided text with its tooltip"_s);
    withTooltip->setGeometry(10, 140, 120, 24);
    // A progress text ends with an ellipsis of its own.
    auto *progress = new QLabel(u"Loading\u2026"_s, window);
    progress->setGeometry(150, 110, 120, 24);

    const QStringList problems = problemsOf(window, QSize(300, 200));
    const auto found = [&](const QString &start) {
        return std::any_of(problems.begin(), problems.end(),
                           [&](const QString &p) { return p.startsWith(start); });
    };
    EXPECT_TRUE(found(u"fit: QLabel \"A label far too long"_s))
        << problems.join(u'\n').toStdString();
    EXPECT_TRUE(found(u"overlap: QPushButton \"First\""_s)) << problems.join(u'\n').toStdString();
    // Three labels end with an ellipsis, but the one with a tooltip and the progress text are
    // accepted, which leaves one.
    EXPECT_EQ(problems.filter(u"ends with an ellipsis without the whole text"_s).size(), 1)
        << problems.join(u'\n').toStdString();
    // The position is part of the expected text because the label with the tooltip reads the same
    // and differs only in where it stands.
    EXPECT_TRUE(found(u"fit: QLabel \"An elided te\u2026\" at 10,110"_s))
        << problems.join(u'\n').toStdString();
}

TEST_F(ReadabilityCheckScreenshotTest, AControlCutByItsBoxIsFound)
{
    auto *window = new QWidget;
    auto *box = new QWidget(window);
    box->setGeometry(10, 10, 120, 40);
    auto *button = new QPushButton(u"Save"_s, box);
    // Inside a box 120 wide the button runs from 80 to 170, so its right 50 pixels are clipped.
    button->setGeometry(80, 4, 90, 32);

    const QStringList problems = problemsOf(window, QSize(300, 100));
    // Fatal, because first() must not be called on an empty list.
    ASSERT_FALSE(problems.isEmpty());
    EXPECT_TRUE(problems.first().startsWith(u"cut: QPushButton \"Save\""_s))
        << problems.join(u'\n').toStdString();
}

TEST_F(ReadabilityCheckScreenshotTest, LongSmallItalicTextIsJudgedByItsStrokes)
{
    // Anti-aliased italic strokes spread over many shades, none shared by many pixels; the
    // text reads by its cores, which are all dark.
    auto *window = new QWidget;
    window->setStyleSheet(u"background: #ffffff;"_s);
    // At 90 % opacity over white the colour becomes roughly (71, 84, 102), still dark enough to
    // read well.
    auto *note = label(u"Input/output totals are the real, billed numbers from each provider. "
                       "The instructions / tools / conversation split below each model is a "
                       "rough character-count estimate computed locally: providers do not "
                       "report that breakdown, so treat it as directional, not exact."_s,
                       u"color: rgba(51, 65, 85, 0.9);"_s, window);
    QFont font = note->font();
    font.setPixelSize(12);
    font.setItalic(true);
    note->setFont(font);
    // Wrapping lets the long text fit the 500 pixel width, so that no fit problem hides the
    // contrast result.
    note->setWordWrap(true);
    note->setGeometry(10, 10, 500, 60);

    const QStringList problems = problemsOf(window, QSize(520, 80));
    EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
}

TEST_F(ReadabilityCheckScreenshotTest, APaneCutsWhatLiesBesideItsViewButNotBelow)
{
    auto *window = new QWidget;
    auto *scroll = new QScrollArea(window);
    scroll->setGeometry(10, 10, 200, 100);
    // Without a horizontal bar there is nothing to drag to reach the content on the right, so what
    // is clipped there counts as cut.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    // Larger than the 200 by 100 pane in both directions, so the content reaches past its right
    // and its lower edge.
    content->setFixedSize(320, 300);
    auto *inSight = new QPushButton(u"Shown"_s, content);
    inSight->setGeometry(8, 8, 90, 32);
    auto *beside = new QPushButton(u"Beside"_s, content);
    // Runs from 150 to 270 while the view is at most 200 wide, so the button is only partly
    // visible.
    beside->setGeometry(150, 8, 120, 32);
    // Below the view: the pane scrolls down to it.
    auto *below = new QPushButton(u"Below"_s, content);
    below->setGeometry(8, 200, 90, 32);
    // The scroll area takes ownership of the content, which was created without a parent.
    scroll->setWidget(content);

    const QStringList problems = problemsOf(window, QSize(240, 130));
    ASSERT_FALSE(problems.isEmpty());
    EXPECT_TRUE(problems.first().startsWith(u"cut: QPushButton \"Beside\""_s))
        << problems.join(u'\n').toStdString();
    // The button in view and the one further down must both stay out of the list; only clipping at
    // the side is a finding here.
    EXPECT_TRUE(problems.filter(u"\"Shown\""_s).isEmpty()) << problems.join(u'\n').toStdString();
    EXPECT_TRUE(problems.filter(u"\"Below\""_s).isEmpty()) << problems.join(u'\n').toStdString();
}

} // namespace
} // namespace tovrin::ui
