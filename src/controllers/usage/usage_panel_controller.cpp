/*
 * Loads one agent's usage summary in a coroutine and turns it into display texts. First display,
 * refresh and a changed agent lead to load(), which runs in the task scope and replaces the days,
 * the result number and the status before it emits changed(). Each load takes a number, so of
 * several overlapping ones only the latest may store its result. The text builders are static and
 * read just the summary passed to them.
 */
#include "controllers/usage/usage_panel_controller.h"

#include "controllers/usage/usage_formats.h"
#include "controllers/usage/usage_logging.h"
#include "models/agent.h"
#include "models/exceptions.h"
#include "services/llm/llm_usage_service.h"

#include <QLoggingCategory>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace tovrin {

Q_LOGGING_CATEGORY(lcUsage, "tovrin.usage")

namespace {

QString tokensLine(qint64 input, qint64 output)
{
    return formatPanelTokenCount(input) + u" in / "_s + formatPanelTokenCount(output) + u" out"_s;
}

QString idOf(const std::shared_ptr<Agent> &agent)
{
    return agent ? agent->id : QString();
}

} // namespace

UsagePanelController::UsagePanelController(QObject *parent)
    : QObject(parent)
{
}

UsagePanelController::~UsagePanelController() = default;

void UsagePanelController::setInputs(std::shared_ptr<Agent> agent, LlmUsageService *service)
{
    // Presence is compared apart from the id because idOf() gives an empty string for no agent,
    // which would equal an agent with an empty id.
    const bool sameAgent =
        (agent == nullptr) == (m_agent == nullptr) && idOf(agent) == idOf(m_agent);
    m_agent = std::move(agent);
    m_service = service;
    // No load starts here, so a new service handed over with the same agent is first used by the
    // next load.
    if (sameAgent || !m_shown) {
        Q_EMIT changed();
        return;
    }
    refresh();
}

void UsagePanelController::shown()
{
    if (m_shown) {
        return;
    }
    m_shown = true;
    refresh();
}

void UsagePanelController::refresh()
{
    m_tasks.start(u"Summarising usage"_s, load());
}

QString UsagePanelController::agentLine() const
{
    if (!m_agent) {
        return {};
    }
    return m_agent->name + u"  "_s + m_agent->alias.value_or(QString());
}

UsageDayTexts UsagePanelController::dayTexts(const UsageDaySummary &day)
{
    UsageDayTexts texts;
    texts.title = formatUsageDay(day.day);
    texts.subtitle = tokensLine(day.inputTokens(), day.outputTokens());
    if (const std::optional<double> cost = day.estimatedCostUsd()) {
        texts.subtitle += u"   "_s + formatUsageCost(cost);
    }
    texts.models.reserve(day.models.size());
    for (const UsageModelSummary &model : day.models) {
        texts.models.append(modelTexts(model));
    }
    return texts;
}

UsageModelTexts UsagePanelController::modelTexts(const UsageModelSummary &model)
{
    UsageModelTexts texts;
    texts.title = model.model.isEmpty() ? u"(unknown model)"_s : model.model;
    texts.calls = QString::number(model.callCount) + u" call(s) · "_s + model.provider;
    // Writes without reads still show both parts: 0 read and 500 written give "cache: 0 read · 500
    // write (real, provider-reported)".
    if (model.cacheReadInputTokens > 0 || model.cacheCreationInputTokens > 0) {
        texts.cache = u"cache: "_s + formatPanelTokenCount(model.cacheReadInputTokens) + u" read"_s;
        if (model.cacheCreationInputTokens > 0) {
            texts.cache +=
                u" · "_s + formatPanelTokenCount(model.cacheCreationInputTokens) + u" write"_s;
        }
        texts.cache += u" (real, provider-reported)"_s;
    }
    texts.estimates = u"instr ~"_s + formatPanelTokenCount(model.estimatedInstructionsTokens)
                      + u" · tools ~"_s + formatPanelTokenCount(model.estimatedToolsTokens)
                      + u" · conv ~"_s + formatPanelTokenCount(model.estimatedConversationTokens);
    texts.tokens = tokensLine(model.inputTokens, model.outputTokens);
    if (model.estimatedCostUsd) {
        texts.cost = formatUsageCost(model.estimatedCostUsd);
    }
    return texts;
}

QCoro::Task<> UsagePanelController::load()
{
    // The controller may be destroyed while the coroutine waits, so members are touched after the
    // co_await only once this pointer was checked.
    const QPointer<UsagePanelController> self(this);
    // Counted before the test for missing inputs, so that clearing the panel also outdates a
    // summary still running.
    const int loadNumber = ++m_loadNumber;
    if (!m_agent || !m_service) {
        m_days.clear();
        ++m_resultNumber;
        m_status = Status::empty;
        Q_EMIT changed();
        co_return;
    }
    // Copied because setInputs() may replace m_agent during the wait; the copy also serves the
    // comparison afterwards.
    const QString agentId = m_agent->id;
    LlmUsageService &service = *m_service;
    m_status = Status::pending;
    Q_EMIT changed();

    // Stays empty when summarize() throws, which is how a failure ends as Status::empty.
    QList<UsageDaySummary> days;
    try {
        QList<UsageDaySummary> summary = co_await service.summarize(agentId);
        days = std::move(summary);
    } catch (const std::exception &error) {
        // Uses locals only, since this runs before the check that the controller still exists.
        qCWarning(lcUsage).noquote()
            << u"Failed to summarise usage of agent %1: %2"_s.arg(agentId, errorText(error));
    }
    // Only the newest summary, for the agent still shown, is kept.
    if (!self || loadNumber != m_loadNumber || idOf(m_agent) != agentId) {
        co_return;
    }
    m_days = std::move(days);
    ++m_resultNumber;
    m_status = m_days.isEmpty() ? Status::empty : Status::loaded;
    Q_EMIT changed();
}

} // namespace tovrin
