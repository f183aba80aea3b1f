#include "services/runs/agent_execution_controller.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tovrin {
namespace {

TEST(AgentExecutionControllerTest, TokensRiseAcrossAgentsFromOne)
{
    AgentExecutionController controller;
    EXPECT_EQ(controller.markExecutionStarted(u"A"_s), 1);
    EXPECT_EQ(controller.markExecutionStarted(u"B"_s), 2);
    EXPECT_EQ(controller.markExecutionStarted(u"A"_s), 3);
    EXPECT_TRUE(controller.isCurrentExecution(u"A"_s, 3));
    EXPECT_TRUE(controller.isCurrentExecution(u"B"_s, 2));
    EXPECT_FALSE(controller.isCurrentExecution(u"B"_s, 3)); // another agent's token
    EXPECT_FALSE(controller.isCurrentExecution(u"C"_s, 1)); // no token stored
}

TEST(AgentExecutionControllerTest, ANewerRunMakesTheOlderTokenStale)
{
    AgentExecutionController controller;
    const int first = controller.markExecutionStarted(u"A"_s);
    const int second = controller.markExecutionStarted(u"A"_s);

    EXPECT_FALSE(controller.isCurrentExecution(u"A"_s, first));
    EXPECT_TRUE(controller.isExecutionCancelled(u"A"_s, first));
    EXPECT_FALSE(controller.isExecutionCancelled(u"A"_s, second));

    controller.markExecutionFinished(u"A"_s, first); // stale: changes nothing
    EXPECT_TRUE(controller.isAgentExecuting(u"A"_s));
    EXPECT_TRUE(controller.isCurrentExecution(u"A"_s, second));

    controller.markExecutionFinished(u"A"_s, second);
    EXPECT_FALSE(controller.isAgentExecuting(u"A"_s));
    EXPECT_FALSE(controller.isCurrentExecution(u"A"_s, second));
    // A finished run's token is no longer stored, so it reads as cancelled.
    EXPECT_TRUE(controller.isExecutionCancelled(u"A"_s, second));
}

TEST(AgentExecutionControllerTest, AStopRequestLastsUntilTheAgentsNextStart)
{
    AgentExecutionController controller;
    const int running = controller.markExecutionStarted(u"A"_s);
    controller.requestStop(u"A"_s);
    EXPECT_TRUE(controller.isExecutionCancelled(u"A"_s, running));
    EXPECT_TRUE(controller.isCurrentExecution(u"A"_s, running)); // a stop is only a flag
    EXPECT_TRUE(controller.isAgentExecuting(u"A"_s));
    controller.markExecutionFinished(u"A"_s, running);

    // A stop for an idle agent stays in force until a run starts, which clears it.
    controller.requestStop(u"B"_s);
    EXPECT_FALSE(controller.isAgentExecuting(u"B"_s));
    const int next = controller.markExecutionStarted(u"B"_s);
    EXPECT_FALSE(controller.isExecutionCancelled(u"B"_s, next));

    // Finishing a run clears a stop requested during it.
    controller.requestStop(u"B"_s);
    controller.markExecutionFinished(u"B"_s, next);
    const int after = controller.markExecutionStarted(u"B"_s);
    EXPECT_FALSE(controller.isExecutionCancelled(u"B"_s, after));
}

} // namespace
} // namespace tovrin
