/*
 * Loads the text of one skill, follows the user's typing and writes it back, emitting changed() as
 * the state moves. New inputs start load() when the agent id or skill name differs, and load(),
 * setText() and save() pass the current and base texts to the kept-edits entry through
 * keepEdits(). Both coroutines copy the id and name before they suspend and test a QPointer
 * afterwards, since the controller can be destroyed or given other inputs in between.
 */
#include "controllers/panes/skill_panel_controller.h"

#include "models/exceptions.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace tovrin {

SkillPanelController::SkillPanelController(AppPaths &paths, MessageFunction status,
                                           MessageFunction error, QObject *parent)
    : QObject(parent)
    , m_skills(paths)
    , m_status(std::move(status))
    , m_error(std::move(error))
{
}

SkillPanelController::~SkillPanelController() = default;

void SkillPanelController::setInputs(std::shared_ptr<Agent> agent, QString skillName,
                                     std::shared_ptr<KeptEdits> keptEdits)
{
    // Compared by id, not by pointer, so a new record of the same agent keeps the typed text. Must
    // be read before m_agent is replaced below.
    const QString oldId = m_agent ? m_agent->id : QString();
    const bool reload =
        !m_shown || (agent ? agent->id : QString()) != oldId || skillName != m_skillName;
    m_shown = true;
    m_agent = std::move(agent);
    m_skillName = std::move(skillName);
    m_keptEdits = std::move(keptEdits);
    if (reload) {
        m_tasks.start(u"Loading skill"_s, load());
    }
    Q_EMIT changed();
}

void SkillPanelController::keepEdits()
{
    // During a load m_text can still be the previous skill's while m_keptEdits is already the new
    // one's, so mirroring then would store text under the wrong skill.
    if (!m_agent || m_loading || m_loadedName.trimmed().isEmpty() || !m_keptEdits) {
        return;
    }
    m_keptEdits->mirror(m_text, m_baseText);
}

void SkillPanelController::setText(const QString &text)
{
    if (text == m_text) {
        return;
    }
    m_text = text;
    keepEdits();
    Q_EMIT changed();
}

QCoro::Task<> SkillPanelController::load()
{
    // Counted even when there is nothing to load, so a read still running is dropped: if load 1
    // ends after load 2 began, 1 != 2 and its text is ignored.
    const quint64 number = ++m_loadNumber;
    m_loadedName = m_skillName;
    if (!m_agent || m_skillName.trimmed().isEmpty()) {
        m_text = m_baseText = QString();
        m_loading = false;
        Q_EMIT changed();
        co_return;
    }
    const QString agentId = m_agent->id;
    const QString name = m_skillName;
    QPointer<SkillPanelController> guard(this);
    m_loading = true;
    Q_EMIT changed();

    // Never throws: a missing or unreadable file reads as "".
    const QString text = co_await m_skills.readSkill(agentId, name);
    if (!guard || number != m_loadNumber) {
        co_return;
    }
    m_loading = false;
    m_baseText = text;
    // The kept text replaces only what is shown; m_baseText stays the file's text, so the two
    // still differ as unsaved work.
    const bool useKept = m_keptEdits && m_keptEdits->isFilled() && m_keptEdits->texts().size() == 1;
    m_text = useKept ? m_keptEdits->texts().at(0) : text;
    keepEdits();
    Q_EMIT changed();
}

QCoro::Task<> SkillPanelController::save()
{
    if (!canSave()) {
        co_return;
    }
    const QString agentId = m_agent->id;
    const QString name = m_skillName;
    const QString text = m_text;
    const std::shared_ptr<KeptEdits> keptEdits = m_keptEdits;
    const MessageFunction status = m_status;
    const MessageFunction error = m_error;
    QPointer<SkillPanelController> guard(this);
    m_saving = true;
    Q_EMIT changed();

    QString failure;
    try {
        co_await m_skills.saveSkill(agentId, name, text);
    } catch (const SkillFormatException &refused) {
        failure = refused.message();
    } catch (const std::exception &caught) {
        failure = errorText(caught);
    }
    // Runs before the guard so that a finished save clears the entry even when the controller is
    // gone. Text typed during the save makes the comparison fail and stays kept.
    if (failure.isEmpty() && keptEdits && keptEdits->isFilled()
        && keptEdits->texts() == QStringList{text}) {
        keptEdits->clear();
    }
    if (!guard) {
        co_return;
    }
    m_saving = false;
    // The base moves only if the saved skill is still the one shown.
    if (failure.isEmpty() && m_agent && m_agent->id == agentId && m_skillName == name) {
        m_baseText = text;
        keepEdits();
    }
    Q_EMIT changed();
    if (failure.isEmpty()) {
        if (status) {
            status(u"Saved "_s + name);
        }
    } else if (error) {
        error(u"Failed to save "_s + name + u": "_s + failure);
    }
}

} // namespace tovrin
