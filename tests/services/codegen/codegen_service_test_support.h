#pragma once

#include "coro_test.h"
#include "fake_model_server.h"
#include "models/file_io.h"
#include "models/timestamp.h"
#include "platform/build_settings.h"
#include "services/codegen/codegen_service.h"
#include "services/config/app_paths.h"
#include "services/llm/llm_service.h"
#include "services/mcp/mcp_service.h"
#include "services/workflow/planner_service.h"
#include "test_environment.h"

#include <QDir>
#include <QDirIterator>
#include <QMap>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <vector>

namespace tovrin::test {

using namespace Qt::StringLiterals;

inline QString codegenAccountText(bool plannerAllowed = true)
{
    return u"llm_providers_json = '[{\"id\":\"openai\",\"providerId\":\"openai\",\"apiKey\":"
           u"\"sk-openai\"},{\"id\":\"anthropic\",\"providerId\":\"anthropic\",\"apiKey\":"
           u"\"sk-ant\"}]'\n"
           u"enabled_llms_json = '[{\"id\":\"openai_gpt\",\"providerId\":\"openai\",\"modelId\":"
           u"\"gpt-5.5\",\"allowPlanner\":"_s
           + (plannerAllowed ? u"true"_s : u"false"_s)
           + u"},{\"id\":\"anthropic_claude\",\"providerId\":\"anthropic\",\"modelId\":"
             u"\"claude-sonnet-5\",\"allowPlanner\":"_s
           + (plannerAllowed ? u"true"_s : u"false"_s)
           + u"}]'\n"
             u"default_planner_llm_id = 'openai_gpt'\n"_s;
}

inline FakeModelServer::OpenAiTurn textTurn(const QString &text)
{
    FakeModelServer::OpenAiTurn turn;
    turn.text = text;
    return turn;
}

// A model turn asking for the given function calls.
inline FakeModelServer::OpenAiTurn toolTurn(std::vector<Json> calls,
                                            const QString &id = u"resp_1"_s)
{
    FakeModelServer::OpenAiTurn turn;
    turn.id = id;
    turn.functionCalls = std::move(calls);
    return turn;
}

inline FakeModelServer::OpenAiTurn replyTurn(const QString &text, const QString &id = u"resp_1"_s)
{
    FakeModelServer::OpenAiTurn turn = textTurn(text);
    turn.id = id;
    return turn;
}

// The tool outputs a request carries, by call id.
inline QMap<QString, QString> toolOutputs(const RecordedRequest &request)
{
    QMap<QString, QString> outputs;
    const Json body = request.json();
    for (const Json &item : body["input"]) {
        if (item.value("type", "") == "function_call_output") {
            outputs.insert(textFormOf(item, "call_id"), textFormOf(item, "output"));
        }
    }
    return outputs;
}

// The code generator over a signed-in account whose planner models answer from a fake model
// server, with the agent "a1" and its workflow store. The script time limit is put back after
// each test.
class CodegenTestBase : public TestEnvironment
{
protected:
    void SetUp() override
    {
        TestEnvironment::SetUp();
        platform::BuildSettings &settings = platform::BuildSettings::current();
        settings.openAiBaseUrl = server.http().baseUrl();
        settings.anthropicBaseUrl = server.http().baseUrl();
        QCoro::waitFor(signIn());
        useAccount(true);
        agent = std::make_shared<Agent>(u"a1"_s, u"Ledger"_s, Timestamp::now());
        m_planner.emplace(AppPaths::instance());
        m_service.emplace();
    }
    void TearDown() override
    {
        m_service.reset();
        m_planner.reset();
        McpService::resetInstance();
        CodegenService::setScriptTimeLimit(std::chrono::seconds(300));
        TestEnvironment::TearDown();
    }

    static void useAccount(bool plannerAllowed)
    {
        FileIo::writeTextAtomic(AppPaths::instance().accountConfigPath(),
                                codegenAccountText(plannerAllowed));
        LlmService::instance().loadInitialSettings();
    }
    void saveWorkflow(const QString &text) { QCoro::waitFor(m_planner->savePlan(u"a1"_s, text)); }
    QString readWorkflow() { return QCoro::waitFor(m_planner->readPlan(u"a1"_s)); }

    QCoro::Task<CodegenResult> compileWith(QString reply)
    {
        server.answerOpenAiTurns({textTurn(reply)});
        return m_service->generateForAgent(agent);
    }

    static QString folder() { return AppPaths::instance().agentCodegenPath(u"a1"_s); }
    static QString file(const QString &name) { return folder() + u'/' + name; }
    static QString read(const QString &name)
    {
        return FileIo::readUtf8IfExists(file(name)).value_or(u"<missing>"_s);
    }
    // Every file below the codegen folder with its bytes.
    static QMap<QString, QByteArray> folderContents()
    {
        QMap<QString, QByteArray> contents;
        QDirIterator files(folder(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            contents.insert(path, FileIo::readBytes(path));
        }
        return contents;
    }
    // The system and user message of the one request the model server received.
    std::pair<QString, QString> sentMessages() const
    {
        const QList<RecordedRequest> requests = server.openAiRequests();
        if (requests.size() != 1) {
            ADD_FAILURE() << "expected one request, got " << requests.size();
            return {};
        }
        const Json input = requests.first().json()["input"];
        if (input.size() != 2 || input[0]["role"] != "system" || input[1]["role"] != "user") {
            ADD_FAILURE() << input.dump();
            return {};
        }
        return {textFormOf(input[0], "content"), textFormOf(input[1], "content")};
    }

    CodegenService &service() { return *m_service; }
    CodegenStatus status() { return QCoro::waitFor(m_service->statusForAgent(u"a1"_s)); }
    bool valid() { return QCoro::waitFor(m_service->isCompiledArtifactValid(u"a1"_s)); }
    QStringList listed() { return QCoro::waitFor(m_service->listArtifactFiles(u"a1"_s)); }

    FakeModelServer server;
    std::shared_ptr<Agent> agent;

private:
    std::optional<PlannerService> m_planner;
    std::optional<CodegenService> m_service;
};

} // namespace tovrin::test
