/*
 * Edits an agent's schedule as JSON text, with a periodicity field and an on/off switch that are
 * two more views of the same text. Loading fills the text and derives the field and switch from
 * it; a change to either is written back into the JSON, and status rows and preview are computed
 * from the text on each call. Saving validates the text, writes the file, then applies or stops
 * the schedule through the callbacks. Loads are numbered, m_saving keeps saves and stops apart,
 * and the agent id is compared after each await, so a late result does not land on another agent.
 */
#include "controllers/panes/scheduling_panel_controller.h"

#include "controllers/panes/pane_time_text.h"
#include "models/agent.h"
#include "models/exceptions.h"
#include "models/json_support.h"
#include "services/runs/cron_schedule.h"

#include <QPointer>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

const QString kScheduleFileName = u"schedule.json"_s;

// The editor's text as a JSON object; none when it does not parse or is not an object.
std::optional<Json> editorObject(const QString &text)
{
    // Callers treat half-typed JSON like a missing object, so the pane keeps working while the
    // user is still typing.
    const std::optional<Json> json = tryParseJson(text.toUtf8());
    if (!json || !json->is_object()) {
        return std::nullopt;
    }
    return json;
}

// A refused save: the status line's text.
struct SaveRefusal
{
    QString text;
};

// A whole number from min to max written as plain digits.
std::optional<int> wholeNumberIn(const QString &text, int min, int max)
{
    static const QRegularExpression digits(u"^[0-9]+$"_s);
    if (!digits.match(text).hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

QString twoDigits(int value)
{
    // Pads to two places: 7 gives "07", while 30 stays as it is.
    return QString::number(value).rightJustified(2, u'0');
}

} // namespace

SchedulingPanelController::SchedulingPanelController(
    AppPaths &paths, SchedulingCallbacks callbacks, std::shared_ptr<Agent> agent,
    std::shared_ptr<std::optional<SchedulingUnsavedEdits>> unsavedEdits, QObject *parent)
    : QObject(parent)
    , m_agents(paths)
    , m_callbacks(std::move(callbacks))
    , m_agent(std::move(agent))
    , m_unsavedEdits(std::move(unsavedEdits))
{
    AgentService *agents = &m_agents;
    // The reader must be set before the load below starts, because loadJsonIntoEditor calls it for
    // an agent with an id.
    m_reader = [agents](QString agentId) { return agents->readScheduleConfig(std::move(agentId)); };
    m_tasks.start(u"Loading schedule.json"_s, loadJsonIntoEditor());
}

SchedulingPanelController::~SchedulingPanelController() = default;

QString SchedulingPanelController::agentId() const
{
    return m_agent ? m_agent->id : QString();
}

void SchedulingPanelController::setAgent(
    std::shared_ptr<Agent> agent,
    std::shared_ptr<std::optional<SchedulingUnsavedEdits>> unsavedEdits)
{
    // True when both are null or both have the same id. The first comparison also guards the
    // second: if agent is set there, m_agent is set too.
    const bool sameAgent =
        (agent == nullptr) == (m_agent == nullptr) && (!agent || agent->id == m_agent->id);
    m_agent = std::move(agent);
    m_unsavedEdits = std::move(unsavedEdits);
    // A fresh record of the same agent changes the status rows but leaves the editor text as
    // typed.
    if (sameAgent) {
        Q_EMIT changed();
        return;
    }
    m_tasks.start(u"Loading schedule.json"_s, loadJsonIntoEditor());
}

void SchedulingPanelController::setAdvancedExpanded(bool expanded)
{
    m_advancedExpanded = expanded;
    Q_EMIT changed();
}

void SchedulingPanelController::setJsonText(const QString &text)
{
    if (text == m_jsonText) {
        return;
    }
    m_jsonText = text;
    keepUnsavedEdits();
    Q_EMIT changed();
}

void SchedulingPanelController::handlePeriodicityChanged(const QString &text)
{
    m_periodicityText = text;
    if (m_hydrating) {
        return;
    }
    syncJsonEditorFromStructuredInputs();
}

void SchedulingPanelController::flipSwitch(bool on)
{
    if (!m_agent || !canStartAction()) {
        // The view shows the switch as it stands again.
        Q_EMIT changed();
        return;
    }
    m_switchOn = on;
    // The switch has to be in the JSON text first, since saveJsonFile reads the enabled state from
    // there and not from m_switchOn.
    syncJsonEditorFromStructuredInputs();
    m_tasks.start(u"Saving schedule.json"_s, saveJsonFile());
}

void SchedulingPanelController::stopSchedule()
{
    if (m_agent && stopEnabled() && canStartAction() && m_callbacks.onStopScheduling) {
        m_tasks.start(u"Stopping the schedule"_s, stopAndFollow());
    }
}

QCoro::Task<> SchedulingPanelController::stopAndFollow()
{
    const QPointer<SchedulingPanelController> self(this);
    const std::shared_ptr<Agent> agent = m_agent;
    const SchedulingCallbacks callbacks = m_callbacks;
    // Stopping shares the saving flag with saveJsonFile, so canStartAction refuses a save, refresh
    // or second stop until it ends.
    m_saving = true;
    Q_EMIT changed();

    std::optional<QString> failure;
    try {
        QCoro::Task<> stopped = callbacks.onStopScheduling(agent);
        co_await std::move(stopped);
    } catch (const std::exception &error) {
        failure = u"Could not save the stopped schedule: "_s + errorText(error);
    }
    if (!self) {
        co_return;
    }
    m_saving = false;
    // The stop belongs to the agent held since the start; if another is shown now, only the saving
    // flag is reset.
    if (agentId() == agent->id) {
        if (failure) {
            m_statusLine = failure;
        } else {
            // The saved record now holds the schedule as off; the switch and the editor say so
            // too, keeping the user's other edits.
            m_switchOn = false;
            syncJsonEditorFromStructuredInputs();
        }
    }
    Q_EMIT changed();
}

// Reads the schedule the editor describes, falling back to the agent record for each of the
// enabled and crontab values that is missing or of the wrong type. With a scheduled agent and the
// text {"crontab": "0 9 * * *"}, enabled comes from the record and cron from the text. Periodicity
// has no fallback and stays empty without a readable object.
SchedulingPanelController::EditorSchedule SchedulingPanelController::editorSchedule() const
{
    EditorSchedule schedule;
    schedule.enabled = m_agent && m_agent->isScheduled;
    schedule.cron = m_agent ? m_agent->cronSchedule.value_or(QString()) : QString();
    if (const std::optional<Json> object = editorObject(m_jsonText)) {
        const auto enabled = object->find("crontabEnabled");
        if (enabled != object->end() && enabled->is_boolean()) {
            schedule.enabled = enabled->get<bool>();
        }
        const auto cron = object->find("crontab");
        if (cron != object->end() && cron->is_string()) {
            schedule.cron = cron->get<QString>();
        }
        schedule.periodicity = stringOr(*object, "periodicity").trimmed();
    }
    schedule.cron = schedule.cron.trimmed();
    return schedule;
}

std::vector<SchedulingPanelController::StatusRow> SchedulingPanelController::statusRows() const
{
    const EditorSchedule schedule = editorSchedule();
    QString runs = u"Not scheduled"_s;
    // The periodicity wins over the crontab here, as it does in preview() and on saving.
    if (!schedule.periodicity.isEmpty()) {
        runs = schedule.periodicity;
    } else if (!schedule.cron.isEmpty()) {
        runs = getCrontabInterpretation(schedule.cron);
    }
    std::vector<StatusRow> rows{
        {u"Status"_s, schedule.enabled ? u"Enabled"_s : u"Disabled"_s},
        {u"Runs"_s, runs},
        {u"Next"_s, m_agent && m_agent->nextScheduledRunTime
                        ? paneTimeText(*m_agent->nextScheduledRunTime)
                        : u"Not scheduled"_s},
        {u"Last"_s, m_agent && m_agent->lastScheduledTriggerTime
                        ? paneTimeText(*m_agent->lastScheduledTriggerTime)
                        : u"None yet"_s},
    };
    const QString latest = m_agent ? m_agent->lastScheduleOutcome.value_or(QString()) : QString();
    // A blank outcome adds no row, so there are four or five rows; the text itself is shown
    // untrimmed.
    if (!latest.trimmed().isEmpty()) {
        rows.push_back({u"Latest"_s, latest});
    }
    return rows;
}

QString SchedulingPanelController::scheduleError() const
{
    const QString error = m_agent ? m_agent->lastScheduleError.value_or(QString()) : QString();
    return error.trimmed().isEmpty() ? QString() : error;
}

// Shows what the schedule in the editor would mean. A periodicity that does not parse gives the
// error and does not fall back to a crontab that is also there, matching saveJsonFile, which
// refuses such a text.
SchedulingPanelController::Preview SchedulingPanelController::preview() const
{
    const EditorSchedule schedule = editorSchedule();
    Preview preview;
    if (!schedule.periodicity.isEmpty()) {
        try {
            const ScheduleExpressionParseResult parsed =
                m_expressions.parseEnglish(schedule.periodicity);
            preview.kind = Preview::Kind::meaning;
            preview.meaning = parsed.description;
            preview.cron = parsed.crontab;
        } catch (const FormatException &error) {
            preview.kind = Preview::Kind::parseError;
            preview.text = u"Could not parse periodicity: "_s + error.message();
        }
        return preview;
    }
    if (!schedule.cron.isEmpty()) {
        preview.kind = Preview::Kind::meaning;
        preview.meaning = getCrontabInterpretation(schedule.cron);
        preview.cron = schedule.cron;
        return preview;
    }
    preview.text = u"Enter a recurrence like \"weekdays at 9am\" or \"every 15 minutes\"."_s;
    return preview;
}

bool SchedulingPanelController::showsExampleChips() const
{
    return editorSchedule().periodicity.isEmpty();
}

bool SchedulingPanelController::stopEnabled() const
{
    return editorSchedule().enabled;
}

bool SchedulingPanelController::canStartAction() const
{
    return m_agent && !m_loading && !m_saving;
}

// Words a plain daily time itself and leaves other expressions to describeCron; one that it
// rejects by throwing gives a fixed text, so callers need no handler.
QString SchedulingPanelController::getCrontabInterpretation(const QString &cron) const
{
    static const QRegularExpression blanks(u"\\s+"_s);
    const QStringList fields = cron.trimmed().split(blanks, Qt::SkipEmptyParts);
    // Only five fields with "*" in the last three can be a daily time; a list, step or range in
    // the first two fails wholeNumberIn and goes to describeCron.
    if (fields.size() == 5 && fields[2] == u"*" && fields[3] == u"*" && fields[4] == u"*") {
        const std::optional<int> minute = wholeNumberIn(fields[0], 0, 59);
        const std::optional<int> hour = wholeNumberIn(fields[1], 0, 23);
        if (minute && hour) {
            // Hours 0 and 12 both leave remainder 0 and are shown as 12. "30 14 * * *" gives 14 %
            // 12 = 2, so "02:30 PM every day"; "0 0 * * *" gives "12:00 AM every day".
            const int twelve = *hour % 12 == 0 ? 12 : *hour % 12;
            return twoDigits(twelve) + u':' + twoDigits(*minute) + u' '
                   + (*hour < 12 ? u"AM"_s : u"PM"_s) + u" every day"_s;
        }
    }
    try {
        return m_expressions.describeCron(cron.trimmed());
    } catch (const std::exception &) {
        return u"Invalid cron schedule"_s;
    }
}

void SchedulingPanelController::hydrateStructuredInputsFromJson(bool notify)
{
    const EditorSchedule schedule = editorSchedule();
    m_hydrating = true;
    m_periodicityText = schedule.periodicity;
    m_switchOn = schedule.enabled;
    m_hydrating = false;
    if (notify) {
        Q_EMIT changed();
    }
}

// Writes the switch and the periodicity into the JSON text and keeps its other members. Text that
// is not an object is replaced by a new one holding only these values.
void SchedulingPanelController::syncJsonEditorFromStructuredInputs()
{
    Json object = editorObject(m_jsonText).value_or(Json::object());
    object["crontabEnabled"] = m_switchOn;
    const QString periodicity = m_periodicityText.trimmed();
    if (periodicity.isEmpty()) {
        // Only the periodicity is emptied; a crontab already in the object stays and then sets the
        // schedule by itself.
        object["periodicity"] = "";
    } else {
        try {
            const ScheduleExpressionParseResult parsed = m_expressions.parseEnglish(periodicity);
            // Both members are set from the same parse, so they describe the same schedule.
            object["periodicity"] = parsed.periodicity;
            object["crontab"] = parsed.crontab;
        } catch (const FormatException &) {
            // Half-typed wording is stored as it is and the previous crontab stays; saveJsonFile
            // parses it again and refuses it if it is still not understood.
            object["periodicity"] = periodicity;
        }
    }
    m_jsonText = dumpPretty(object);
    keepUnsavedEdits();
    Q_EMIT changed();
}

// Call this once text and periodicity both hold what was loaded or saved, and before unsaved edits
// are laid over them; otherwise those edits would count as the base.
void SchedulingPanelController::rememberBase()
{
    m_baseJsonText = m_jsonText;
    m_basePeriodicityText = m_periodicityText;
}

void SchedulingPanelController::keepUnsavedEdits()
{
    // During a load the editor may still hold the previous agent's text while m_unsavedEdits is
    // already the new agent's, so nothing is stored.
    if (!m_unsavedEdits || m_loading) {
        return;
    }
    // Both are compared because a change in the field, such as a trailing blank, can leave the
    // JSON as it was.
    if (m_jsonText == m_baseJsonText && m_periodicityText == m_basePeriodicityText) {
        m_unsavedEdits->reset();
    } else {
        *m_unsavedEdits = SchedulingUnsavedEdits{m_jsonText, m_periodicityText};
    }
}

QCoro::Task<> SchedulingPanelController::refresh()
{
    if (!canStartAction()) {
        co_return;
    }
    // The kept edits have to go first, or the load would lay them over the text it reads.
    if (m_unsavedEdits) {
        m_unsavedEdits->reset();
    }
    co_await loadJsonIntoEditor();
}

QCoro::Task<> SchedulingPanelController::loadJsonIntoEditor()
{
    const QPointer<SchedulingPanelController> self(this);
    // Taking a number makes each load still running give up when it resumes, so the last one
    // started fills the editor.
    const int loadNumber = ++m_loadNumber;
    const QString id = agentId();
    const std::shared_ptr<std::optional<SchedulingUnsavedEdits>> edits = m_unsavedEdits;
    m_loading = true;
    m_statusLine.reset();
    Q_EMIT changed();

    // Also the editor's text when no agent is shown or the read fails.
    QString text = u"{}"_s;
    std::optional<QString> failure;
    if (!id.isEmpty()) {
        try {
            const QString read = co_await m_reader(id);
            text = read;
        } catch (const std::exception &error) {
            failure = u"Failed to load "_s + kScheduleFileName + u": "_s + errorText(error);
        }
    }
    // A later load, or another agent shown meanwhile, owns the editor now.
    if (!self || loadNumber != m_loadNumber || agentId() != id) {
        // Returns without resetting m_loading, which now belongs to the later load.
        co_return;
    }
    m_jsonText = text;
    hydrateStructuredInputsFromJson(false);
    // The base is what was read, so the edits restored below still differ from it and stay
    // unsaved.
    rememberBase();
    if (edits && edits->has_value()) {
        m_jsonText = (*edits)->jsonText;
        m_hydrating = true;
        m_periodicityText = (*edits)->periodicityText;
        // The switch is not part of the kept edits and is derived again from the restored JSON
        // text.
        m_switchOn = editorSchedule().enabled;
        m_hydrating = false;
    }
    m_statusLine = failure;
    m_loading = false;
    Q_EMIT changed();
}

// Checks the editor text step by step and writes nothing until all checks have passed. Each
// refusal leaves the editor as typed and only sets the status line.
QCoro::Task<> SchedulingPanelController::saveJsonFile()
{
    if (!m_agent || m_loading || m_saving) {
        co_return;
    }
    const QPointer<SchedulingPanelController> self(this);
    const std::shared_ptr<Agent> agent = m_agent;
    const SchedulingCallbacks callbacks = m_callbacks;
    m_saving = true;
    Q_EMIT changed();

    std::optional<QString> status;
    std::optional<QString> written;
    try {
        // A blank editor is read as an empty object, so it is refused for the missing
        // "crontabEnabled" rather than as a parse error.
        const QString source = m_jsonText.trimmed().isEmpty() ? u"{}"_s : m_jsonText;
        Json object = parseJson(source);
        if (!object.is_object()) {
            // SaveRefusal does not derive from std::exception, so its text reaches the status line
            // without the prefix the general handler adds.
            throw SaveRefusal{u"Invalid JSON: root must be an object"_s};
        }
        const auto enabledValue = object.find("crontabEnabled");
        if (enabledValue == object.end() || !enabledValue->is_boolean()) {
            throw SaveRefusal{u"Invalid JSON: \"crontabEnabled\" must be true/false"_s};
        }
        const bool enabled = enabledValue->get<bool>();
        const auto cronValue = object.find("crontab");
        if (cronValue == object.end() || !cronValue->is_string()) {
            throw SaveRefusal{u"Invalid JSON: \"crontab\" must be a string"_s};
        }
        QString cron = cronValue->get<QString>().trimmed();
        const auto periodicityValue = object.find("periodicity");
        QString periodicity;
        // A missing or null periodicity counts as empty, leaving the crontab to stand alone.
        if (periodicityValue != object.end() && !periodicityValue->is_null()) {
            if (!periodicityValue->is_string()) {
                throw SaveRefusal{u"Invalid JSON: \"periodicity\" must be a string"_s};
            }
            periodicity = periodicityValue->get<QString>().trimmed();
        }
        if (!periodicity.isEmpty()) {
            try {
                const ScheduleExpressionParseResult parsed =
                    m_expressions.parseEnglish(periodicity);
                // A crontab typed by hand next to a periodicity is overwritten, so the saved file
                // cannot hold two different schedules.
                object["periodicity"] = parsed.periodicity;
                object["crontab"] = parsed.crontab;
                cron = parsed.crontab;
            } catch (const FormatException &error) {
                throw SaveRefusal{u"Invalid periodicity: "_s + error.message()};
            }
        }
        // The expression is checked only for an enabled schedule; a disabled one may be saved with
        // an empty or unfinished crontab.
        if (enabled) {
            if (cron.isEmpty()) {
                throw SaveRefusal{
                    u"Invalid schedule: \"periodicity\" or \"crontab\" is required when enabled"_s};
            }
            try {
                CronSchedule::parse(cron);
            } catch (const std::exception &error) {
                throw SaveRefusal{u"Invalid cron expression: "_s + errorText(error)};
            }
        }
        const QString text = dumpPretty(object);
        // The file is written before the callbacks run, so if one of them fails the new file
        // content is already stored.
        co_await m_agents.saveScheduleConfigContent(agent->id, text);
        try {
            if (enabled) {
                if (callbacks.onScheduleAgent) {
                    QCoro::Task<> applied = callbacks.onScheduleAgent(agent, cron);
                    co_await std::move(applied);
                }
            } else if (callbacks.onStopScheduling) {
                QCoro::Task<> stopped = callbacks.onStopScheduling(agent);
                co_await std::move(stopped);
            }
        } catch (const std::exception &error) {
            // The agent record holds the schedule for the next start; without it the schedule
            // would be lost, so the editors keep the user's text for another try.
            throw SaveRefusal{u"Could not save the schedule: "_s + errorText(error)};
        }
        // Set only after the file and the callback have both succeeded; while it is empty, the
        // editor, the base and the kept edits stay as they are.
        written = text;
        status = u"Saved schedule.json and applied schedule"_s;
    } catch (const SaveRefusal &refusal) {
        status = refusal.text;
    } catch (const std::exception &error) {
        status = u"Invalid JSON: "_s + errorText(error);
    }
    if (!self) {
        co_return;
    }
    // Reset whichever agent is shown, since the flag belongs to the controller and would otherwise
    // block its later actions.
    m_saving = false;
    // The outcome belongs to the agent that was saved; another agent shown meanwhile keeps its
    // own editor and status line.
    if (agentId() == agent->id) {
        if (written) {
            m_jsonText = *written;
            // The text was normalised on saving, so field and switch are derived again before the
            // base is taken from them.
            hydrateStructuredInputsFromJson(false);
            rememberBase();
            if (m_unsavedEdits) {
                m_unsavedEdits->reset();
            }
        }
        m_statusLine = status;
    }
    Q_EMIT changed();
}

} // namespace tovrin
