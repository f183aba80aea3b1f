/*
 * Loads an agent's two memory texts, tracks edits against the base texts, and writes or clears
 * both through the memory service. setInputs starts a load when the agent id changes; load, save
 * and clear then run as coroutines that copy the agent id before awaiting and check a QPointer
 * before touching the pane's state again. The load number decides which load may publish its
 * result, and m_loaded decides whether the shown texts may be kept or saved.
 */
#include "controllers/panes/memory_panel_controller.h"

#include "models/exceptions.h"

#include <QPointer>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

const QString kEmptyMap = u"{}"_s;

} // namespace

MemoryPanelController::MemoryPanelController(AppPaths &paths, QObject *parent)
    : QObject(parent)
    , m_memory(paths)
{
}

MemoryPanelController::~MemoryPanelController() = default;

Json MemoryPanelController::parseKeyValueJson(const QString &text)
{
    // Blank text counts as an empty map, while "[1, 2]" parses but is refused because its top
    // level is an array.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return Json::object();
    }
    Json value = parseJson(trimmed);
    if (!value.is_object()) {
        throw FormatException(
            u"memory/memory_key_value.json must contain a JSON object at the top level."_s);
    }
    return value;
}

void MemoryPanelController::setInputs(std::shared_ptr<Agent> agent,
                                      std::shared_ptr<KeptEdits> keptEdits)
{
    const QString oldId = m_agent ? m_agent->id : QString();
    // The m_shown test makes a first call without an agent load too; both ids are empty then and
    // would compare equal.
    const bool reload = !m_shown || (agent ? agent->id : QString()) != oldId;
    m_shown = true;
    m_agent = std::move(agent);
    // Agent and entry are set before load() is called, since the coroutine reads the agent as soon
    // as it is called.
    m_keptEdits = std::move(keptEdits);
    if (reload) {
        m_tasks.start(u"Loading memory"_s, load());
    }
    Q_EMIT changed();
}

void MemoryPanelController::setStatus(const QString &text, bool isError)
{
    m_statusText = text;
    m_statusIsError = isError;
}

void MemoryPanelController::keepEdits()
{
    // Until a load succeeds the texts may belong to the previous agent, and keeping them would put
    // them into the new agent's entry.
    if (!m_agent || !m_loaded || !m_keptEdits) {
        return;
    }
    if (m_keyValueText == m_baseKeyValueText && m_freeformText == m_baseFreeformText) {
        m_keptEdits->clear();
    } else {
        m_keptEdits->keep({m_keyValueText, m_freeformText});
    }
}

void MemoryPanelController::setKeyValueText(const QString &text)
{
    if (text == m_keyValueText) {
        return;
    }
    m_keyValueText = text;
    keepEdits();
    Q_EMIT changed();
}

void MemoryPanelController::setFreeformText(const QString &text)
{
    if (text == m_freeformText) {
        return;
    }
    m_freeformText = text;
    keepEdits();
    Q_EMIT changed();
}

QCoro::Task<> MemoryPanelController::load()
{
    // Taking a new number makes each earlier load fail its check and drop its result, even when
    // there is no agent to read for.
    const quint64 number = ++m_loadNumber;
    m_loaded = false;
    if (!m_agent) {
        m_keyValueText = m_baseKeyValueText = kEmptyMap;
        m_freeformText = m_baseFreeformText = QString();
        m_loading = false;
        Q_EMIT changed();
        co_return;
    }
    const QString agentId = m_agent->id;
    QPointer<MemoryPanelController> guard(this);
    m_loading = true;
    setStatus({});
    Q_EMIT changed();

    Json map;
    QString freeform;
    QString failure;
    try {
        map = co_await m_memory.readKeyValueMemory(agentId);
        if (guard && m_readGate) {
            QCoro::Task<> gate = m_readGate();
            co_await std::move(gate);
        }
        // An overtaken load skips the second read, as its result would be dropped below.
        if (guard && number == m_loadNumber) {
            freeform = co_await m_memory.readFreeformMemory(agentId);
        }
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (!guard || number != m_loadNumber) {
        // m_loading is left alone here: the newer load or the clear that took over has already set
        // it.
        co_return;
    }
    m_loading = false;
    if (!failure.isEmpty()) {
        // The editors of the previous agent stay unsaveable until a load of this one succeeds.
        setStatus(u"Failed to load memory: "_s + failure, true);
        Q_EMIT changed();
        co_return;
    }
    m_loaded = true;
    m_baseKeyValueText = dumpPretty(map);
    m_baseFreeformText = freeform;
    // The entry must hold two texts, key-value first and free-form second, as keepEdits writes
    // them.
    const bool useKept = m_keptEdits && m_keptEdits->isFilled() && m_keptEdits->texts().size() == 2;
    m_keyValueText = useKept ? m_keptEdits->texts().at(0) : m_baseKeyValueText;
    m_freeformText = useKept ? m_keptEdits->texts().at(1) : m_baseFreeformText;
    // Clears the entry when the restored texts turn out to equal what was just read.
    keepEdits();
    Q_EMIT changed();
}

QCoro::Task<> MemoryPanelController::refresh()
{
    if (!canRefresh()) {
        co_return;
    }
    // load() would otherwise put the kept texts back over the freshly read ones.
    if (m_keptEdits) {
        m_keptEdits->clear();
    }
    co_await load();
}

QCoro::Task<> MemoryPanelController::save()
{
    if (!canSave()) {
        co_return;
    }
    const QString agentId = m_agent->id;
    const std::shared_ptr<KeptEdits> keptEdits = m_keptEdits;
    const QString freeform = m_freeformText;
    QPointer<MemoryPanelController> guard(this);
    m_saving = true;
    setStatus(u"Saving memory..."_s);
    Q_EMIT changed();

    // Parsing comes before either write, so an invalid key-value text leaves both stored memories
    // as they were.
    Json map;
    try {
        map = parseKeyValueJson(m_keyValueText);
    } catch (const FormatException &error) {
        m_saving = false;
        setStatus(u"Invalid JSON: "_s + error.message(), true);
        Q_EMIT changed();
        co_return;
    }
    QString failure;
    try {
        // The writes run in order: if the first fails the second is skipped, and if only the
        // second fails the new key-value memory is already stored.
        co_await m_memory.writeKeyValueMemory(agentId, map);
        co_await m_memory.writeFreeformMemory(agentId, freeform);
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (!guard) {
        co_return;
    }
    m_saving = false;
    if (!failure.isEmpty()) {
        setStatus(u"Failed to save memory: "_s + failure, true);
        Q_EMIT changed();
        co_return;
    }
    if (keptEdits) {
        keptEdits->clear();
    }
    // Another agent may be shown by now, and its texts must not be replaced by those just saved.
    if (m_agent && m_agent->id == agentId) {
        m_keyValueText = m_baseKeyValueText = dumpPretty(map);
        // Only the free-form base moves, so text typed there during the save stays and keepEdits
        // keeps it again.
        m_baseFreeformText = freeform;
        keepEdits();
    }
    setStatus(u"Memory saved."_s);
    Q_EMIT changed();
}

QCoro::Task<> MemoryPanelController::clear()
{
    // canClear() does not look at the agent, so that is tested here.
    if (!m_agent || !canClear()) {
        co_return;
    }
    const QString agentId = m_agent->id;
    const std::shared_ptr<KeptEdits> keptEdits = m_keptEdits;
    QPointer<MemoryPanelController> guard(this);
    // A load still running reads what Clear is about to replace: drop its result.
    ++m_loadNumber;
    // The dropped load returns without resetting this flag, which would otherwise block refresh
    // and save.
    m_loading = false;
    m_clearing = true;
    Q_EMIT changed();

    QString failure;
    try {
        co_await m_memory.clearMemory(agentId);
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    // Done before the guard check: the entry is shared and would bring the cleared texts back when
    // the pane is shown again.
    if (failure.isEmpty() && keptEdits) {
        keptEdits->clear();
    }
    if (!guard) {
        co_return;
    }
    m_clearing = false;
    if (!failure.isEmpty()) {
        setStatus(u"Failed to clear memory: "_s + failure, true);
        Q_EMIT changed();
        co_return;
    }
    if (m_agent && m_agent->id == agentId) {
        // Both texts are now known to match the cleared memory, so saving is allowed even if the
        // earlier load failed.
        m_loaded = true;
        m_keyValueText = m_baseKeyValueText = kEmptyMap;
        m_freeformText = m_baseFreeformText = QString();
        keepEdits();
    }
    setStatus(u"Memory cleared."_s);
    Q_EMIT changed();
}

} // namespace tovrin
