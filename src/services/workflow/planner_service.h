#pragma once

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

namespace tovrin {

class AppPaths;

// A workflow body split at its first user-input step.
struct InteractivePlanSegments
{
    bool hasUserInput = false;
    // The body up to the user-input step, ending with its question line; the whole body when
    // there is no such step.
    QString beforeUserInput;
    // The body after the user-input step; "" when there is none.
    QString afterUserInput;
    bool beforeEndsWorkflow = false;
    bool afterEndsWorkflow = false;
};

// The store of every agent's workflow document "instructions/agent_workflow.md": reads it
// (migrating older locations), saves it in canonical form (front matter with the title and the
// skills, then the body) behind a guard against blank saves, logs every write to the agent's
// "logs/workflow_changes.log", and interprets the text for runs. Keeps no state of its own, so
// any number of instances work over the same files.
class PlannerService final
{
public:
    explicit PlannerService(AppPaths &paths);
    Q_DISABLE_COPY_MOVE(PlannerService)

    // The current document, migrated and normalised; "" when there is none or on any failure
    // (which is logged). Reading never creates a document.
    QCoro::Task<QString> readPlan(QString agentId);
    // Writes the canonical form of text, unless text is blank and the stored document has real
    // steps. Failures are logged and rethrown.
    QCoro::Task<> savePlan(QString agentId, QString text);
    // Start-up pass that gives every agent folder a canonical document; the shared "kb",
    // "mcpdata" and "intake" folders are no agents. The first failure ends the pass (logged).
    QCoro::Task<> migrateAllPlans();

    // The canonical form of a document: CR LF turned into LF, the front matter rebuilt with the
    // title and every skill the document names, then the body; a text without body, title and
    // skills becomes the New Agent starter.
    static QString normalizeWorkflowMarkdown(const QString &text);
    // The proposed text in canonical form with its own title and the current text's skills.
    static QString normalizeWorkflowMarkdownPreservingCapabilities(const QString &currentText,
                                                                   const QString &proposedText);
    static QString extractWorkflowTitle(const QString &text);
    // The skills of the text's canonical form: front matter, "Use skill:" lines and quoted
    // skill_name arguments, unique and sorted.
    static QStringList extractSkillsNeeded(const QString &text);
    // The front matter rebuilt with the trimmed title and the existing skills.
    static QString updateWorkflowTitle(const QString &text, const QString &title);
    // The body as executed: no front matter, legacy requirements block or comments.
    static QString workflowExecutionBody(const QString &text);
    static InteractivePlanSegments splitOnUserInputDirective(const QString &text);

    // The New Agent starter document.
    static QString randomStarterPlan();
    // One of the themed starter documents, drawn at random by weight on every call.
    static QString sciFiStarterPlan();

private:
    QString readPlanNow(const QString &agentId);
    void savePlanNow(const QString &agentId, const QString &text);
    void ensurePlanFileForAgent(const QString &agentId);
    void writePlanFile(const QString &agentId, const QString &text, const QString &callerTag);

    AppPaths &m_paths;
};

} // namespace tovrin
