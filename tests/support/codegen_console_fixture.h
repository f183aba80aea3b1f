/*
 * Builds a code generator and a console controller on real services whose model calls end at one
 * loopback server. Setup goes from the base environment through settings, sign-in and the model
 * list to the services and then the agents' stored workflows, as each step uses what the earlier
 * ones left. Teardown runs the other way. Tests take their controller inputs from the fixture,
 * script model replies with the static helpers, and read back what the callbacks collected in the
 * shared lists.
 */
#pragma once

#include "answering_prompt.h"
#include "controllers/codegen/codegen_console_controller.h"
#include "controllers/codegen/codegen_console_panel_controller.h"
#include "fake_model_server.h"
#include "models/agent.h"
#include "models/file_io.h"
#include "models/json_support.h"
#include "models/timestamp.h"
#include "platform/build_settings.h"
#include "services/codegen/codegen_service.h"
#include "services/config/app_paths.h"
#include "services/llm/llm_service.h"
#include "services/mcp/mcp_service.h"
#include "services/workflow/planner_service.h"
#include "test_environment.h"

#include <QCryptographicHash>
#include <QDir>
#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>

namespace tovrin::test {

// The codegen console's real peers on a temporary agents root: the code generator and the console
// logic over the model gateway pointed at a loopback fake OpenAI server, with two planner models
// ("openai_gpt", the default, and "anthropic_claude") and the agents "a1" and "a2", each with a
// saved workflow. Base is TestEnvironment or a fixture derived from it (the pane tests').
template <typename Base> class CodegenConsoleFixtureOn : public Base
{
protected:
    static inline const QString kWorkflow =
        QStringLiteral("# Ledger\n\n## Steps\n1. Sum the ledger.\n");

    void SetUp() override
    {
        // The base goes first, since the lines below already use the settings, the sign-in and the
        // account's paths.
        Base::SetUp();
        platform::BuildSettings &settings = platform::BuildSettings::current();
        // Both providers share one server, so a request arrives there whichever planner model is
        // chosen.
        settings.openAiBaseUrl = server.http().baseUrl();
        settings.anthropicBaseUrl = server.http().baseUrl();
        // Base depends on the template parameter, so its members are found only through this-> or
        // a qualified name.
        QCoro::waitFor(this->signIn());
        // The model list is on disk and loaded before the services that follow are created.
        writeModels(2);
        m_planner.emplace(AppPaths::instance());
        codegen.emplace();
        // The console is built on the generator held in codegen, so codegen has to be filled first
        // and emptied last.
        console.emplace(*codegen);
        agent = std::make_shared<Agent>(QStringLiteral("a1"), QStringLiteral("Ledger"),
                                        Timestamp::now());
        other = std::make_shared<Agent>(QStringLiteral("a2"), QStringLiteral("Invoices"),
                                        Timestamp::now());
        // Both agents start with the same text, so a difference between them in a test comes from
        // what the test itself did.
        saveWorkflow(agent->id, kWorkflow);
        saveWorkflow(other->id, kWorkflow);
    }

    void TearDown() override
    {
        // The console goes before the generator it was given, and the services go before the base
        // takes down the environment they were created in.
        console.reset();
        codegen.reset();
        m_planner.reset();
        McpService::resetInstance();
        Base::TearDown();
    }

    // The planner models offered: both (count 2), only "anthropic_claude" (1) or none (0).
    static void writeModels(int count)
    {
        // A count of 2 adds both entries, 1 skips the first block and adds only
        // "anthropic_claude", and 0 leaves the list empty, which is written as "[]".
        QStringList enabled;
        if (count > 1) {
            enabled.append(QStringLiteral(
                "{\"id\":\"openai_gpt\",\"providerId\":\"openai\",\"modelId\":\"gpt-5.5\","
                "\"displayName\":\"GPT\",\"allowPlanner\":true}"));
        }
        if (count > 0) {
            enabled.append(QStringLiteral(
                "{\"id\":\"anthropic_claude\",\"providerId\":\"anthropic\",\"modelId\":"
                "\"claude-sonnet-5\",\"displayName\":\"Claude Sonnet\",\"allowPlanner\":true}"));
        }
        // The JSON lists stand in single quotes, so their double quotes need no escaping in the
        // file. Both providers and the default "openai_gpt" are written for every count, so with a
        // count of 1 or 0 the default names a model that is not in the enabled list.
        FileIo::writeTextAtomic(
            AppPaths::instance().accountConfigPath(),
            QStringLiteral("llm_providers_json = '[{\"id\":\"openai\",\"providerId\":\"openai\","
                           "\"apiKey\":\"sk-openai\"},{\"id\":\"anthropic\",\"providerId\":"
                           "\"anthropic\",\"apiKey\":\"sk-ant\"}]'\n"
                           "enabled_llms_json = '[")
                + enabled.join(QLatin1Char(','))
                + QStringLiteral("]'\ndefault_planner_llm_id = 'openai_gpt'\n"));
        // Loads the file just written, so a test can call writeModels again later to change the
        // offered models while it runs.
        LlmService::instance().loadInitialSettings();
    }

    // Blocks until the plan is saved. It needs m_planner, so it works only between SetUp's
    // creation of the planner and TearDown.
    void saveWorkflow(const QString &agentId, const QString &text)
    {
        QCoro::waitFor(m_planner->savePlan(agentId, text));
    }

    // A compiled script whose "meta.json" records the SHA-256 of the agent's stored workflow text.
    static void writeCompiled(const QString &agentId)
    {
        const AppPaths &paths = AppPaths::instance();
        // The workflow must have been saved before. Its text is read back from disk, not taken
        // from kWorkflow, so the hash matches whatever is stored at this moment; a later
        // saveWorkflow with other text makes the recorded hash differ, which gives a test an
        // outdated script.
        const QString workflowText = FileIo::readUtf8Strict(paths.agentWorkflowPath(agentId));
        FileIo::writeTextAtomic(paths.agentCodegenScriptPath(agentId),
                                QStringLiteral("print('Total:', 0)\n"));
        Json meta = Json::object();
        // The digest is written as 64 lower-case hexadecimal digits.
        meta["workflowHash"] = QString::fromLatin1(
            QCryptographicHash::hash(workflowText.toUtf8(), QCryptographicHash::Sha256).toHex());
        FileIo::writeTextAtomic(paths.agentCodegenMetaPath(agentId), dumpCompact(meta));
    }

    // Tells whether the agent's folder for generated code exists, whatever it contains.
    static bool hasCodegenFolder(const QString &agentId)
    {
        return QDir(AppPaths::instance().agentCodegenPath(agentId)).exists();
    }

    // A Run Console message of a compiled run with its record.
    static Message compiledRunMessage()
    {
        // The two raw strings join into one JSON object. The message carries it twice, as compact
        // text and as the parsed payload, so both describe the same run.
        const Json payload = Json::parse(R"({"type":"compiled_run","ok":true,)"
                                         R"("progressText":"Total: 0","toolCalls":[]})");
        Message message;
        message.text = dumpCompact(payload);
        message.kind = QStringLiteral("compiled_run");
        message.payload = payload;
        message.timestamp = Timestamp::now();
        return message;
    }

    // A review verdict as the model answers it, streamed.
    static FakeResponse reviewReply(bool consistent, const std::optional<QString> &diagnosis,
                                    const std::optional<QString> &patched)
    {
        // A missing diagnosis or patch leaves its key out of the reply instead of writing null,
        // while an empty string is still written.
        Json verdict = Json::object();
        verdict["consistent"] = consistent;
        if (diagnosis) {
            verdict["diagnosis"] = *diagnosis;
        }
        if (patched) {
            verdict["patched_script"] = *patched;
        }
        FakeModelServer::OpenAiTurn turn;
        turn.text = dumpCompact(verdict);
        return FakeModelServer::openAiTurnResponse(turn, true);
    }

    // A streamed reply: the reasoning, then the text in pieces, each event after delay.
    static FakeResponse streamedReply(const QString &thinking, const QStringList &pieces,
                                      std::chrono::milliseconds delay)
    {
        // The opening and closing events carry the same response id, so they describe one reply.
        const QString id = QStringLiteral("resp_live");
        std::vector<Json> events = {FakeModelServer::openAiCreated(id)};
        // Empty reasoning sends no reasoning event at all. With reasoning and the pieces "To" and
        // "tal", five events go out: created, reasoning, two text deltas and completed.
        if (!thinking.isEmpty()) {
            events.push_back(FakeModelServer::openAiReasoningDelta(thinking));
        }
        for (const QString &piece : pieces) {
            events.push_back(FakeModelServer::openAiTextDelta(piece));
        }
        // The closing event repeats the whole text, so the pieces "To" and "tal" end in a message
        // reading "Total", in agreement with the deltas.
        events.push_back(FakeModelServer::openAiCompleted(
            id, Json::array({FakeModelServer::openAiMessage({pieces.join(QString())})})));
        return FakeModelServer::openAiStream(events, 0, delay);
    }

    // A model reply held for a while, so the action stays busy meanwhile.
    static FakeModelServer::OpenAiTurn heldTurn(const QString &text,
                                                std::chrono::milliseconds delay)
    {
        FakeModelServer::OpenAiTurn turn;
        turn.text = text;
        turn.delay = delay;
        return turn;
    }

    // The inputs hold plain pointers into the fixture's optionals and callbacks that capture the
    // fixture, so whatever receives them must stop using them before TearDown resets the console
    // and the generator.
    CodegenConsoleInputs inputsFor(std::shared_ptr<Agent> shown)
    {
        CodegenConsoleInputs inputs;
        inputs.agent = std::move(shown);
        inputs.codegenService = &*codegen;
        inputs.console = &*console;
        // Each call is appended, so a test can check the order and the number of status messages
        // as well as the last one.
        inputs.onStatus = [this](const QString &message) { statuses.append(message); };
        inputs.onVerbosityChanged = [this](const QString &value) { verbosityCalls.append(value); };
        return inputs;
    }

    // Declared before the services, so it is destroyed after them and its address stays served
    // while they exist.
    FakeModelServer server;
    std::optional<CodegenService> codegen;
    std::optional<CodegenConsoleController> console;
    std::shared_ptr<Agent> agent;
    std::shared_ptr<Agent> other;
    QStringList statuses;
    QStringList verbosityCalls;

private:
    // Used by saveWorkflow alone; the generator and the console are not given this instance.
    std::optional<PlannerService> m_planner;
};

} // namespace tovrin::test
