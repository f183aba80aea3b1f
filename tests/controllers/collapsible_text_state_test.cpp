/*
 * Checks the state behind a text that can be folded: a rule for which texts are long, and an
 * expanded flag. The flag changes through toggle, a new initial value, or a click made of press
 * and release. Drags and cancelled presses must leave it alone.
 */
#include "controllers/collapsible_text_state.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

// Length counts what a reader sees as characters, not code units: 240 flags take 960 code units
// and are still not long.
TEST(CollapsibleTextStateTest, LongMeansMoreThanTwoLinesOrMoreThan240Graphemes)
{
    const QString flag = u"\U0001F1E9\U0001F1EA"_s; // one cluster, four code units
    const QString accented = u"e\u0301"_s;          // one cluster, two code units
    const struct
    {
        const char *name;
        QString text;
        bool isLong;
    } cases[] = {
        {"two lines and 240 characters", QString(120, u'a') + u"\n"_s + QString(119, u'b'), false},
        {"240 characters on one line", QString(240, u'a'), false},
        {"241 characters", QString(241, u'a'), true},
        {"three lines", u"a\nb\nc"_s, true},
        {"three lines by CR and CRLF", u"a\rb\r\nc"_s, true},
        {"blank lines count", u"a\n\n"_s, true},
        {"240 emoji flags", flag.repeated(240), false},
        {"241 emoji flags", flag.repeated(241), true},
        {"240 accented letters", accented.repeated(240), false},
        {"241 accented letters", accented.repeated(241), true},
        {"empty", QString(), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CollapsibleTextState::isLong(c.text), c.isLong);
    }
}

// Only an initial value that differs from the last one given takes effect; repeating it after
// toggle keeps the toggled flag.
TEST(CollapsibleTextStateTest, ANewInitialValueResetsTheFlagAndTheSameKeepsTheUsersChoice)
{
    CollapsibleTextState state(false);
    EXPECT_FALSE(state.expanded());
    state.toggle();
    state.setInitiallyExpanded(false);
    EXPECT_TRUE(state.expanded());
    state.setInitiallyExpanded(true);
    EXPECT_TRUE(state.expanded());
    state.toggle();
    state.setInitiallyExpanded(true);
    EXPECT_FALSE(state.expanded());
    state.setInitiallyExpanded(false);
    EXPECT_FALSE(state.expanded());
}

// release returns true just when it collapses the text, and it needs a press that was not
// cancelled.
TEST(CollapsibleTextStateTest, AClickCollapsesAndADragOrCancelledPressDoesNot)
{
    CollapsibleTextState state(true);
    state.press({10, 10});
    EXPECT_FALSE(state.release({40, 10})); // a 30-pixel drag selects
    EXPECT_TRUE(state.expanded());

    state.press({10, 10});
    state.cancelPress();
    EXPECT_FALSE(state.release({10, 10}));
    EXPECT_TRUE(state.expanded());

    EXPECT_FALSE(state.release({10, 10})); // a release without a press

    state.press({10, 10});
    // The offsets 4 and 4.4 give a distance of about 5.95, just inside the limit of 6.
    EXPECT_TRUE(state.release({14, 14.4})); // 6 pixels apart at most
    EXPECT_FALSE(state.expanded());

    state.press({10, 10});
    EXPECT_FALSE(state.release({10, 10})); // collapsed texts do not toggle on a click
    EXPECT_FALSE(state.expanded());
}

} // namespace
} // namespace tovrin
