#pragma once

#include "controllers/planner/planner_console_panel_controller.h"
#include "controllers/planner/planner_turn_controller.h"
#include "fake_model_server.h"
#include "models/agent.h"
#include "models/file_io.h"
#include "models/json_support.h"
#include "platform/build_settings.h"
#include "services/config/app_paths.h"
#include "services/llm/llm_service.h"
#include "services/planner/planner_console_service.h"
#include "services/planner/planner_workspace_controller.h"
#include "services/workflow/planner_service.h"
#include "test_environment.h"
#include "wait.h"

#include <QCoreApplication>
#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>

namespace tovrin::test {

// The planner console's real peers on a temporary agents root: the model gateway pointed at a
// loopback fake OpenAI server, the planner's console service, the workspace controller bound to
// the agent "a1" (as the plan editor binds it) and the turn controller. Two planner models are
// configured, "openai_main" (the default) and "openai_alt". Base is TestEnvironment or a fixture
// derived from it (the pane tests').
template <typename Base> class PlannerConsoleFixtureOn : public Base
{
protected:
    static inline const QString kAgentId = QStringLiteral("a1");
    static inline const QString kOtherId = QStringLiteral("a2");
    static inline const QString kWorkflow = QStringLiteral(
        "## Goal\nSort the receipts.\n\n## Acceptance Criteria\n- Every receipt is filed.\n\n"
        "## Steps\n1. Read the receipts.\n2. File them.\n");

    void SetUp() override
    {
        Base::SetUp();
        platform::BuildSettings::current().openAiBaseUrl = server.http().baseUrl();
        QCoro::waitFor(this->signIn());
        writeModels(2);
        m_planner = std::make_unique<PlannerService>(AppPaths::instance());
        m_console = std::make_unique<PlannerConsoleService>(LlmService::instance(), *m_planner);
        m_workspace = std::make_unique<PlannerWorkspaceController>(*m_planner);
        m_turns = std::make_unique<PlannerTurnController>(*m_console, *m_workspace);
        QCoro::waitFor(m_planner->savePlan(kAgentId, kWorkflow));
        QCoro::waitFor(m_planner->savePlan(kOtherId, kWorkflow));
        m_workspace->bind(
            kAgentId, [this]() { return m_planner->readPlan(kAgentId); },
            []() -> QCoro::Task<> { co_return; });
        agent = std::make_shared<Agent>(kAgentId, QStringLiteral("Receipts"), Timestamp::now());
        other = std::make_shared<Agent>(kOtherId, QStringLiteral("Invoices"), Timestamp::now());
    }

    void TearDown() override
    {
        m_turns.reset();
        m_workspace.reset();
        m_console.reset();
        m_planner.reset();
        Base::TearDown();
    }

    // The account's planner models: the first count of "openai_main" and "openai_alt".
    void writeModels(int count)
    {
        QStringList enabled;
        if (count > 0) {
            enabled.append(QStringLiteral(
                "{\"id\":\"openai_main\",\"providerId\":\"openai\",\"modelId\":\"gpt-5.5\","
                "\"displayName\":\"GPT main\",\"allowPlanner\":true}"));
        }
        if (count > 1) {
            enabled.append(QStringLiteral(
                "{\"id\":\"openai_alt\",\"providerId\":\"openai\",\"modelId\":\"gpt-5.4\","
                "\"displayName\":\"GPT alternative\",\"allowPlanner\":true}"));
        }
        FileIo::writeTextAtomic(
            AppPaths::instance().accountConfigPath(),
            QStringLiteral("llm_providers_json = '[{\"id\":\"openai\",\"providerId\":\"openai\","
                           "\"apiKey\":\"sk-openai\"}]'\n"
                           "enabled_llms_json = '[")
                + enabled.join(u',')
                + QStringLiteral("]'\ndefault_planner_llm_id = 'openai_main'\n"));
        LlmService::instance().loadInitialSettings();
    }

    // The console's inputs for the agent in workflow mode with every flag on.
    PlannerConsoleInputs inputsFor(std::shared_ptr<Agent> shown)
    {
        PlannerConsoleInputs inputs;
        inputs.agent = std::move(shown);
        inputs.consoleService = m_console.get();
        inputs.workspaceController = m_workspace.get();
        inputs.turnController = m_turns.get();
        inputs.showReviewLastRun = true;
        inputs.showSectionActions = true;
        inputs.showImproveAgent = true;
        return inputs;
    }

    // A reply whose text is the JSON object, taken only by a request holding the marker when one
    // is given, after the delay.
    static FakeModelServer::OpenAiTurn reply(const Json &object, const QString &marker = QString(),
                                             std::chrono::milliseconds delay = {})
    {
        FakeModelServer::OpenAiTurn turn;
        turn.id = QStringLiteral("resp_") + QString::number(qHash(dumpCompact(object) + marker));
        turn.text = dumpCompact(object);
        turn.delay = delay;
        if (!marker.isEmpty()) {
            turn.matches = [marker](const Json &body) {
                return dumpCompact(body).contains(marker);
            };
        }
        return turn;
    }

    static Json replyObject(const char *type, const QString &message)
    {
        Json object = Json::object();
        object["type"] = type;
        object["assistant_message"] = message;
        return object;
    }

    // The request bodies the fake model server received, as compact JSON text.
    QStringList requestTexts() const
    {
        QStringList texts;
        for (const RecordedRequest &request : server.openAiRequests()) {
            texts.append(dumpCompact(request.json()));
        }
        return texts;
    }

    QString document() const
    {
        return this->readUnderAgents(kAgentId + QStringLiteral("/instructions/agent_workflow.md"));
    }

    PlannerTurnController &turns() { return *m_turns; }
    PlannerWorkspaceController &workspace() { return *m_workspace; }
    PlannerConsoleService &consoleService() { return *m_console; }
    PlannerService &plans() { return *m_planner; }

    FakeModelServer server;
    std::shared_ptr<Agent> agent;
    std::shared_ptr<Agent> other;

private:
    std::unique_ptr<PlannerService> m_planner;
    std::unique_ptr<PlannerConsoleService> m_console;
    std::unique_ptr<PlannerWorkspaceController> m_workspace;
    std::unique_ptr<PlannerTurnController> m_turns;
};

using PlannerConsoleFixture = PlannerConsoleFixtureOn<TestEnvironment>;

} // namespace tovrin::test
