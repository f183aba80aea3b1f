/*
 * Builds the console's inputs from the home screen's current state, with callbacks that hold that
 * screen weakly and do nothing once it is gone.
 */
#include "controllers/codegen/codegen_console_inputs.h"

#include "controllers/home/chat_page_state.h"
#include "controllers/run_console/agent_run_host.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace tovrin {

CodegenConsoleInputs codegenConsoleInputsFor(ChatPageState &state)
{
    // Runs before the two getters below, which read what it makes.
    state.ensureCodegenServices();
    CodegenConsoleInputs inputs;
    inputs.agent = state.runHost().trackedAgentById(state.selectedAgentId());
    inputs.codegenService = state.codegenService();
    inputs.console = state.codegenConsoleController();
    const QPointer<ChatPageState> screen(&state);
    inputs.onStatus = [screen](const QString &message) {
        if (screen) {
            screen->setAppStatusMessage(message, ChatPageState::AppStatusTone::success);
        }
    };
    if (inputs.agent) {
        // Holds the agent itself, so a later change of selection cannot redirect the save to
        // another agent.
        inputs.onVerbosityChanged = [screen, agent = inputs.agent](const QString &) {
            if (screen) {
                screen->tasks().start(u"Saving the agent's run detail"_s,
                                      screen->runHost().persistTrackedAgent(agent));
            }
        };
    }
    return inputs;
}

} // namespace tovrin
