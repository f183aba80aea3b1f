/*
 * Hands a three-template list to a fresh controller in each test and checks how the chosen
 * template and the name text move together. The central rule is who owns the name: while it is
 * blank or, once trimmed, equal to the current template's name, it follows the next choice, and
 * otherwise it counts as typed and stays. Selecting, arrow moves and the explicit reset feed that
 * rule, and submit() turns the final state into a template with a usable name.
 */
#include "controllers/settings/agent_template_dialog_controller.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

AgentTemplateDefinition makeTemplate(const QString &id, const QString &name)
{
    AgentTemplateDefinition definition;
    definition.id = id;
    definition.name = name;
    return definition;
}

// The second name holds angle brackets, so tests that expect it also require the controller to
// pass markup characters through unescaped.
QList<AgentTemplateDefinition> threeTemplates()
{
    return {makeTemplate(u"research"_s, u"Research Scout"_s),
            makeTemplate(u"inbox"_s, u"Inbox <Helper>"_s),
            makeTemplate(u"blank"_s, u"Blank Agent"_s)};
}

TEST(AgentTemplateDialogControllerTest, OpensOnTheFirstTemplateWithItsName)
{
    const AgentTemplateDialogController controller(threeTemplates());
    EXPECT_EQ(controller.chosenIndex(), 0);
    EXPECT_EQ(controller.chosen().id, u"research"_s);
    EXPECT_EQ(controller.nameText(), u"Research Scout"_s);
}

TEST(AgentTemplateDialogControllerTest, RefusesAnEmptyList)
{
    // The constructor itself throws, so a controller with nothing to choose never comes into
    // being.
    EXPECT_THROW(AgentTemplateDialogController({}), std::invalid_argument);
}

TEST(AgentTemplateDialogControllerTest, ChangingTemplateKeepsATypedNameAndFollowsAnUntouchedOne)
{
    const struct
    {
        const char *name;
        QString typed;
        // What selectTemplate() must return: true when the name text was replaced by the new
        // template's name.
        bool follows;
        QString expected;
    } cases[] = {
        {"untouched", u"Research Scout"_s, true, u"Inbox <Helper>"_s},
        {"template name with spaces around", u"  Research Scout "_s, true, u"Inbox <Helper>"_s},
        {"emptied", QString(), true, u"Inbox <Helper>"_s},
        {"only spaces", u"   "_s, true, u"Inbox <Helper>"_s},
        {"typed", u"My scout"_s, false, u"My scout"_s},
        {"typed, then the same template again", u"Research Scout!"_s, false, u"Research Scout!"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new controller for each row starts at index 0, so each typed text is judged against
        // "Research Scout".
        AgentTemplateDialogController controller(threeTemplates());
        controller.setNameText(c.typed);
        EXPECT_EQ(controller.selectTemplate(1), c.follows);
        EXPECT_EQ(controller.chosen().id, u"inbox"_s);
        EXPECT_EQ(controller.nameText(), c.expected);
    }
}

TEST(AgentTemplateDialogControllerTest, ANameThatFollowedKeepsFollowingAcrossChanges)
{
    AgentTemplateDialogController controller(threeTemplates());
    controller.selectTemplate(2);
    // At each step the name still equals the template being left, so it goes from "Research Scout"
    // to "Blank Agent" and then to "Inbox <Helper>".
    controller.selectTemplate(1);
    EXPECT_EQ(controller.nameText(), u"Inbox <Helper>"_s);
    // A typed name that happens to equal another template's name is the user's own.
    controller.setNameText(u"Blank Agent"_s);
    // Index 1 is chosen here, so the typed text is compared with "Inbox <Helper>", differs and is
    // kept.
    controller.selectTemplate(0);
    EXPECT_EQ(controller.nameText(), u"Blank Agent"_s);
}

TEST(AgentTemplateDialogControllerTest, ArrowMovesStopAtTheEnds)
{
    AgentTemplateDialogController controller(threeTemplates());
    controller.moveSelection(-1);
    EXPECT_EQ(controller.chosenIndex(), 0);
    controller.moveSelection(1);
    controller.moveSelection(1);
    // Moves from 0 reach 1 and 2; this third one is held at 2, the last index, without wrapping
    // round to 0.
    controller.moveSelection(1);
    EXPECT_EQ(controller.chosenIndex(), 2);
    EXPECT_EQ(controller.nameText(), u"Blank Agent"_s);
}

TEST(AgentTemplateDialogControllerTest, UseTemplateNameReplacesTheTypedName)
{
    AgentTemplateDialogController controller(threeTemplates());
    controller.setNameText(u"Mine"_s);
    controller.selectTemplate(2);
    // The typed "Mine" outlives the change of template, so it takes this call to bring in the
    // template's name.
    controller.useTemplateName();
    EXPECT_EQ(controller.nameText(), u"Blank Agent"_s);
}

TEST(AgentTemplateDialogControllerTest, SubmitTrimsTheNameOrFallsBackToTheTemplate)
{
    const struct
    {
        const char *name;
        QString typed;
        QString expected;
    } cases[] = {
        {"typed", u"Scout"_s, u"Scout"_s},
        {"spaces around", u"  Scout two \t"_s, u"Scout two"_s},
        {"empty", QString(), u"Inbox <Helper>"_s},
        {"only spaces", u"    "_s, u"Inbox <Helper>"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AgentTemplateDialogController controller(threeTemplates());
        // With index 1 chosen, a blank name must fall back to the current template and not simply
        // to the first.
        controller.selectTemplate(1);
        controller.setNameText(c.typed);
        const AgentTemplateSelection selection = controller.submit();
        EXPECT_EQ(selection.agentTemplate.id, u"inbox"_s);
        EXPECT_EQ(selection.agentName, c.expected);
    }
}

} // namespace
} // namespace tovrin
