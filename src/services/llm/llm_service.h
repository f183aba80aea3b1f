#pragma once

#include "models/app_config.h"
#include "models/enabled_llm_config.h"
#include "models/execution_session.h"
#include "models/llm_execution_response.h"
#include "models/llm_provider_config.h"
#include "services/agents/execution_session_service.h"
#include "services/config/app_config_service.h"
#include "services/llm/llm_endpoints.h"
#include "services/llm/llm_execution_options.h"
#include "services/llm/llm_tool_orchestrator_service.h"
#include "services/llm/planner_turn_options.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace tovrin {

class LlmServiceTestPeer;

// The process-wide gateway to the language models: the model settings of the signed-in account
// (provider entries, enabled models, default run and planner models), the provider, model and
// API key of the current run model, and the providers' base addresses, fixed when it is made.
class LlmService final
{
public:
    // Made on first use, loading the settings at once.
    static LlmService &instance();
    static void resetInstance();

    ~LlmService();
    Q_DISABLE_COPY_MOVE(LlmService)

    // Reads the account configuration again (the local defaults while nobody is signed in),
    // taking over an OpenAI key and model from the legacy files in memory only. Never fails:
    // unreadable files are logged and fall back.
    void loadInitialSettings();
    // Stores a single provider choice as the account's default run (and, but for "ollama",
    // planner) model. Throws Exception "<name> is not available yet." for a provider that is
    // hidden or unknown, changing nothing; the save's own failures reach the caller after the
    // current provider, key and model have changed.
    QCoro::Task<> saveSettings(QString apiKey, QString model, QString providerId);

    // One planner or code-generation model turn on the chosen planner model (never the local
    // server): no execution session, no tool loop, no usage line. Gives {"text", "tool_calls",
    // "turn_items", "response_id"}, where "turn_items" is what the caller appends to its
    // conversation before its tool results. Throws ExecutionCancelledException before the call
    // or after the reply, Exception "No remote Planner LLM is available. Configure one in
    // Settings > LLM." without a qualifying model, and every failure of the exchange unchanged.
    QCoro::Task<Json> completePlannerJson(Json messages, PlannerTurnOptions options);
    // The same with the default options.
    QCoro::Task<Json> completePlannerJson(Json messages);

    // The enabled model entry with the trimmed id that is enabled and allowed for runs; none for
    // a blank id or when there is no such entry.
    std::optional<EnabledLlmConfig> resolveRunLlmOverride(const QString &llmId) const;
    // The entries that are enabled and allowed for runs, in stored order.
    QList<EnabledLlmConfig> availableRunLlms() const;
    // A copy of every enabled model entry.
    QList<EnabledLlmConfig> enabledLlms() const { return m_enabledLlms; }
    bool usesOllama() const;

    const QString &llmProvider() const { return m_llmProvider; }
    const QString &apiKey() const { return m_apiKey; }
    const QString &model() const { return m_model; }
    const QString &defaultRunLlmId() const { return m_defaultRunLlmId; }
    const QString &defaultPlannerLlmId() const { return m_defaultPlannerLlmId; }

    // Runs one new agent turn: provider, model and key for the turn, the opening messages, a new
    // or reused execution session, the model/tool-call loop and the session's update. Never
    // throws: failures and cancellation come back as responses ("failed", "cancelled").
    QCoro::Task<LlmExecutionResponse> executeRequest(QString agentId, QString instructions,
                                                     QStringList mcpServers, QString prompt,
                                                     std::optional<std::vector<Json>> tools,
                                                     LlmExecutionOptions options = {});
    // Resumes a waiting session with the user's reply or a delegated result. Never throws; an
    // unknown session gives the not-found text with status "completed".
    QCoro::Task<LlmExecutionResponse>
    continueExecution(QString agentId, QString executionId, std::optional<QString> llmId,
                      QStringList mcpServers, LlmTurnCallbacks callbacks,
                      std::optional<std::vector<Json>> tools, QString replyText);
    // Marks the session cancelled; a missing one is left alone.
    QCoro::Task<> cancelExecution(QString agentId, QString executionId);

    // The loop of every run turn (its usage writes can be awaited).
    LlmToolOrchestratorService &toolOrchestrator() { return *m_orchestrator; }
    // Replaces the tools the run-turn loop calls (tests script their own); only between turns.
    void setToolDispatch(std::unique_ptr<LlmToolDispatch> tools);

    const QString &openAiBaseUrl() const { return m_endpoints.openAiBaseUrl; }
    const QString &groqBaseUrl() const { return m_endpoints.groqBaseUrl; }
    const QString &anthropicBaseUrl() const { return m_endpoints.anthropicBaseUrl; }
    const QString &ollamaChatUrl() const { return m_endpoints.ollamaChatUrl; }

private:
    friend class LlmServiceTestPeer;

    LlmService();

    AppConfig loadAndMigrateAppConfig() const;
    QString loadLegacyApiKey() const;
    QString loadLegacyModel() const;
    static AppConfig sanitizeConfigForFeatureFlags(AppConfig config);
    static EnabledLlmConfig resolveRunLlm(const AppConfig &config);
    QString apiKeyForProvider(const QString &providerId,
                              const QString &fallbackOpenAiKey = QString()) const;
    QString resolveModel(bool useCodegen, bool useWebSearch) const;
    // The first enabled, planner-allowed, hosted model with the trimmed id, else the default
    // planner model, else the first such model; none when no model qualifies.
    std::optional<EnabledLlmConfig> resolvePlannerLlm(const QString &llmId) const;

    // Provider, model and key of one turn.
    struct TurnModel
    {
        QString provider;
        QString model;
        QString apiKey;
    };
    TurnModel turnModel(const std::optional<QString> &llmId, bool useCodegen,
                        bool useWebSearch) const;
    // Runs the loop with a send function bound to the turn's provider.
    QCoro::Task<Json> runLoop(QString agentId, QString executionId, Json messages,
                              std::optional<QString> previousResponseId, QStringList mcpServers,
                              LlmTurnCallbacks callbacks, std::vector<Json> tools, TurnModel turn,
                              JsonObjectList storedMessages);
    // Writes the end of a turn, keeping the access grants recorded into the session meanwhile.
    QCoro::Task<> writeTurnEnd(ExecutionSession base, ExecutionSession::Changes changes);
    // The response of a turn that ended by an exception: cancelledResponse for a cancellation,
    // failedResponse for anything else.
    QCoro::Task<LlmExecutionResponse> unfinishedResponse(std::exception_ptr error,
                                                         QString operation, QString agentId,
                                                         TurnModel turn,
                                                         std::optional<QString> sessionId);
    // The response of a turn that failed: debug line, "app_error" event, the session marked.
    QCoro::Task<LlmExecutionResponse> failedResponse(std::exception_ptr error, QString operation,
                                                     QString agentId, TurnModel turn,
                                                     std::optional<QString> sessionId);
    QCoro::Task<LlmExecutionResponse> cancelledResponse(QString agentId,
                                                        std::optional<QString> sessionId);

    const LlmEndpoints m_endpoints;
    AppConfigService m_configService;
    ExecutionSessionService m_sessions;
    std::unique_ptr<LlmToolOrchestratorService> m_orchestrator;

    QString m_llmProvider = QStringLiteral("openai");
    QString m_apiKey;
    // The provider the held key was chosen for (by a load or a save): it may stand in for an
    // OpenAI key only when that provider is "openai".
    QString m_apiKeyProviderId;
    QString m_model = QStringLiteral("gpt-5.5");
    QList<LlmProviderConfig> m_llmProviders;
    QList<EnabledLlmConfig> m_enabledLlms;
    QString m_defaultRunLlmId;
    QString m_defaultPlannerLlmId;
    // The account configuration path of the last load, so a key is never carried from one
    // account (or from signed in to signed out) into another.
    QString m_loadedConfigPath;
};

} // namespace tovrin
