/*
 * Keeps two copies of one agent's editable profile values, the current ones and a base, and treats
 * any difference between them as unsaved work. setInputs fills both from the record through
 * takeCopies; each setter changes the current copy and lets keepEdits fill or clear the shared
 * kept-edits entry. save hands a snapshot to the callback, then moves the base to that snapshot.
 * The entry is shared, so a finished save can still clear it after the controller is gone.
 */
#include "controllers/panes/instructions_panel_controller.h"

#include "models/exceptions.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// The kept-edits layout: texts profile, alias; flags accepts work, companion access.
QStringList keptTexts(const InstructionsSaveValues &values)
{
    // takeCopies reads these back by position, so the order here and in keptFlags must change
    // together with it.
    return {values.profileText, values.aliasText};
}

QList<bool> keptFlags(const InstructionsSaveValues &values)
{
    return {values.acceptsIncomingWork, values.briskoAccessEnabled};
}

// Compares only the four values the editor can change; the MCP server ids and the two use flags
// never make the copies count as unsaved.
bool sameEditables(const InstructionsSaveValues &a, const InstructionsSaveValues &b)
{
    return keptTexts(a) == keptTexts(b) && keptFlags(a) == keptFlags(b);
}

} // namespace

InstructionsPanelController::InstructionsPanelController(SaveFunction save, MessageFunction status,
                                                         MessageFunction error, QObject *parent)
    : QObject(parent)
    , m_save(std::move(save))
    , m_status(std::move(status))
    , m_error(std::move(error))
{
}

InstructionsPanelController::~InstructionsPanelController() = default;

void InstructionsPanelController::setInputs(std::shared_ptr<Agent> agent,
                                            std::shared_ptr<KeptEdits> keptEdits)
{
    const bool firstShown = !m_shown;
    const bool otherRecord = agent != m_agent;
    // A new record of the agent already shown was reloaded from disk: it wins over kept edits.
    const bool reloaded =
        !firstShown && otherRecord && agent && m_agent && agent->id == m_agent->id;
    m_shown = true;
    m_agent = std::move(agent);
    m_keptEdits = std::move(keptEdits);
    // The same record object leaves the typed copies alone. A record of another agent takes that
    // agent's kept edits, while a reloaded one drops them and starts from the record.
    if (firstShown || otherRecord) {
        if (reloaded && m_keptEdits) {
            m_keptEdits->clear();
        }
        takeCopies(!reloaded);
    }
    Q_EMIT changed();
}

void InstructionsPanelController::takeCopies(bool fromKeptEdits)
{
    InstructionsSaveValues values;
    if (m_agent) {
        values.profileText = m_agent->instructions;
        values.aliasText = m_agent->alias.value_or(QString());
        values.acceptsIncomingWork = m_agent->acceptsIncomingWork;
        values.briskoAccessEnabled = m_agent->briskoAccessEnabled;
        values.mcpServerIds = m_agent->mcpServers;
    }
    // The base is taken before kept edits are laid over the values, so restored edits still count
    // as unsaved.
    m_base = values;
    // An entry is used only with exactly two texts and two flags, which keeps the indexed reads
    // below in range.
    const bool useKept = fromKeptEdits && m_agent && m_keptEdits && m_keptEdits->isFilled()
                         && m_keptEdits->texts().size() == 2 && m_keptEdits->flags().size() == 2;
    if (useKept) {
        values.profileText = m_keptEdits->texts().at(0);
        values.aliasText = m_keptEdits->texts().at(1);
        values.acceptsIncomingWork = m_keptEdits->flags().at(0);
        values.briskoAccessEnabled = m_keptEdits->flags().at(1);
    }
    m_current = values;
}

void InstructionsPanelController::keepEdits()
{
    if (!m_agent || !m_keptEdits) {
        return;
    }
    // Typing a value back to its base empties the entry, so nothing stale is restored later.
    if (sameEditables(m_current, m_base)) {
        m_keptEdits->clear();
    } else {
        m_keptEdits->keep(keptTexts(m_current), keptFlags(m_current));
    }
}

void InstructionsPanelController::setProfileText(const QString &text)
{
    // An unchanged value ends here, so a view that writes the text back on changed() starts no
    // loop.
    if (text == m_current.profileText) {
        return;
    }
    m_current.profileText = text;
    keepEdits();
    Q_EMIT changed();
}

void InstructionsPanelController::setAliasText(const QString &text)
{
    if (text == m_current.aliasText) {
        return;
    }
    m_current.aliasText = text;
    keepEdits();
    Q_EMIT changed();
}

void InstructionsPanelController::setAcceptsIncomingWork(bool accepts)
{
    if (accepts == m_current.acceptsIncomingWork) {
        return;
    }
    m_current.acceptsIncomingWork = accepts;
    keepEdits();
    Q_EMIT changed();
}

void InstructionsPanelController::setBriskoAccessEnabled(bool enabled)
{
    if (enabled == m_current.briskoAccessEnabled) {
        return;
    }
    m_current.briskoAccessEnabled = enabled;
    keepEdits();
    Q_EMIT changed();
}

InstructionsSaveValues InstructionsPanelController::saveValues() const
{
    InstructionsSaveValues values = m_current;
    // These two come from the record as it stands now, not from the copies, since the editor does
    // not change them.
    values.useWebSearch = m_agent ? m_agent->useWebSearch : false;
    values.useCodegen = m_agent ? m_agent->useCodegen : false;
    return values;
}

QCoro::Task<> InstructionsPanelController::save()
{
    if (!canSave()) {
        co_return;
    }
    // Everything needed after the await is copied first, because the inputs may change or the
    // controller may be destroyed meanwhile.
    const InstructionsSaveValues values = saveValues();
    const std::shared_ptr<KeptEdits> keptEdits = m_keptEdits;
    const MessageFunction status = m_status;
    const MessageFunction error = m_error;
    QPointer<InstructionsPanelController> guard(this);
    m_saving = true;
    Q_EMIT changed();

    QString failure;
    try {
        QCoro::Task<> task = m_save(values);
        co_await std::move(task);
    } catch (const std::exception &caught) {
        failure = errorText(caught);
    }
    // The entry is cleared only while it still equals what was written. If "A" was sent and "AB"
    // typed during the save, the entry holds "AB" and stays.
    if (failure.isEmpty() && keptEdits && keptEdits->isFilled()
        && keptEdits->texts() == keptTexts(values) && keptEdits->flags() == keptFlags(values)) {
        // The kept edits are on disk now, whether or not the pane is still there.
        keptEdits->clear();
    }
    if (!guard) {
        co_return;
    }
    m_saving = false;
    if (failure.isEmpty()) {
        // The base becomes the written values rather than the current ones, so keepEdits still
        // sees later typing as unsaved.
        m_base.profileText = values.profileText;
        m_base.aliasText = values.aliasText;
        m_base.acceptsIncomingWork = values.acceptsIncomingWork;
        m_base.briskoAccessEnabled = values.briskoAccessEnabled;
        keepEdits();
    }
    Q_EMIT changed();
    if (failure.isEmpty()) {
        // From here only local copies are used, so a slot that deletes the controller on changed()
        // does no harm.
        if (status) {
            status(u"Agent profile saved."_s);
        }
    } else if (error) {
        error(u"Failed to save agent profile: "_s + failure);
    }
}

} // namespace tovrin
