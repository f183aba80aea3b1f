/*
 * Checks which modes the right pane offers for a selected tab, which one it shows, and which model
 * a run uses. The view is computed afresh from the stored mode, the planner and codegen flags, the
 * tab id and whether a run is active. Because the stored mode is an input and not changed, a
 * choice that can't be shown now returns once a suitable tab is selected.
 */
#include "controllers/home/right_pane_rules.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

using Mode = ChatPageState::RightPaneMode;

// Reduces the segments to their labels in display order, so one comparison covers count, order and
// text.
QStringList labelsOf(const RightPaneView &view)
{
    QStringList labels;
    for (const RightPaneSegment &segment : view.segments) {
        labels.append(segment.label);
    }
    return labels;
}

struct AvailabilityCase
{
    const char *tab;
    bool planner;
    bool codegen;
};

// Codegen needs the planner tab itself, while the planner mode also accepts page, table and scalar
// tabs. "page::a1" has no title but still qualifies, since the prefix is enough. A flag that is
// off overrides any tab.
TEST(RightPaneRulesTest, TheSelectedTabAndTheFlagsOfferTheModes)
{
    // With both flags on.
    const AvailabilityCase cases[] = {
        {"planner", true, true},
        {"page::a1::Sales", true, false},
        {"page::a1", true, false},
        {"workspace:data/tables/orders.json", true, false},
        {"workspace:.\\data\\tables\\Orders.JSON", true, false},
        {"workspace:data/scalars/kpi.json", true, false},
        {"workspace:data/tables/sub/x.json", false, false},
        {"workspace:Data/tables/x.json", false, false},
        {"workspace:logs/run.log", false, false},
        {"instructions", false, false},
        {"file:a.md", false, false},
        {"", false, false},
    };
    for (const AvailabilityCase &c : cases) {
        SCOPED_TRACE(c.tab);
        const QString tab = QString::fromUtf8(c.tab);
        EXPECT_EQ(RightPaneRules::isPlannerAvailable(true, tab), c.planner);
        EXPECT_EQ(RightPaneRules::isCodegenAvailable(true, tab), c.codegen);
        EXPECT_FALSE(RightPaneRules::isPlannerAvailable(false, tab));
        EXPECT_FALSE(RightPaneRules::isCodegenAvailable(false, tab));
    }
}

TEST(RightPaneRulesTest, ThePageTabOffersRunAndPlannerAndThePlannerTabAllThree)
{
    const RightPaneView page =
        RightPaneRules::view(Mode::run, true, true, u"page::a1::Sales"_s, false);
    EXPECT_EQ(page.modes, (QList<Mode>{Mode::run, Mode::planner}));
    // The title and the segments are alternatives: with two or more modes to switch between there
    // is no title, and with one mode there are no segments.
    EXPECT_FALSE(page.title);
    EXPECT_EQ(labelsOf(page), (QStringList{u"Run"_s, u"Planner"_s}));
    EXPECT_EQ(page.shown, Mode::run);

    // The last argument marks an active run. It changes the label and icon of the run segment even
    // while another mode is shown.
    const RightPaneView planner =
        RightPaneRules::view(Mode::codegen, true, true, u"planner"_s, true);
    EXPECT_EQ(labelsOf(planner), (QStringList{u"Run active"_s, u"Planner"_s, u"Codegen"_s}));
    EXPECT_EQ(planner.segments.at(0).icon, RightPaneIcon::runActive);
    EXPECT_EQ(planner.segments.at(1).icon, RightPaneIcon::planner);
    EXPECT_EQ(planner.segments.at(2).icon, RightPaneIcon::codegen);
    EXPECT_EQ(planner.shown, Mode::codegen);
    EXPECT_EQ(RightPaneRules::view(Mode::run, true, true, u"planner"_s, false).segments.at(0),
              (RightPaneSegment{Mode::run, u"Run"_s, RightPaneIcon::run}));
}

TEST(RightPaneRulesTest, AChosenModeNotOnOfferShowsTheRunConsoleAndStaysStored)
{
    // Planner chosen on the page tab; the "instructions" tab offers only the Run Console.
    const RightPaneView instructions =
        RightPaneRules::view(Mode::planner, true, false, u"instructions"_s, false);
    EXPECT_EQ(instructions.shown, Mode::run);
    EXPECT_EQ(instructions.title, u"Run Console"_s);
    EXPECT_TRUE(instructions.segments.isEmpty());
    // Back on the page tab the stored choice shows the planner console again.
    EXPECT_EQ(RightPaneRules::view(Mode::planner, true, false, u"page::a1::Sales"_s, false).shown,
              Mode::planner);
    // Flags switched off while a mode is shown: back to run.
    EXPECT_EQ(RightPaneRules::view(Mode::planner, false, true, u"planner"_s, false).shown,
              Mode::run);
    // The third argument is the codegen flag; with it off, the planner tab alone isn't enough to
    // keep codegen shown.
    EXPECT_EQ(RightPaneRules::view(Mode::codegen, true, false, u"planner"_s, false).shown,
              Mode::run);
}

TEST(RightPaneRulesTest, TheRunModelIsThePreferredOneWhenOfferedElseTheServicesElseTheFirst)
{
    const QList<EnabledLlmConfig> offered{EnabledLlmConfig{u"gpt"_s},
                                          EnabledLlmConfig{u"claude"_s}};
    // Arguments are the preferred id, the offered list and the service's id. An id that isn't in
    // the list is skipped, so "gone" moves on to the service's "claude", although "gpt" comes
    // first.
    EXPECT_EQ(RightPaneRules::selectedRunLlmId(u"claude"_s, offered, u"gpt"_s), u"claude"_s);
    EXPECT_EQ(RightPaneRules::selectedRunLlmId(u"gone"_s, offered, u"claude"_s), u"claude"_s);
    EXPECT_EQ(RightPaneRules::selectedRunLlmId(std::nullopt, offered, u"gone"_s), u"gpt"_s);
    EXPECT_EQ(RightPaneRules::selectedRunLlmId(u"gone"_s, offered, QString()), u"gpt"_s);
    // With nothing offered the result is empty, even though the preferred and service ids agree;
    // callers must handle an empty id.
    EXPECT_EQ(RightPaneRules::selectedRunLlmId(u"gpt"_s, {}, u"gpt"_s), QString());
    EXPECT_TRUE(RightPaneRules::isOffered(offered, u"claude"_s));
    EXPECT_FALSE(RightPaneRules::isOffered(offered, QString()));
}

} // namespace
} // namespace tovrin
