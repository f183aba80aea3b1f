#pragma once

#include "controllers/explorer/explorer_menu_rules.h"
#include "services/system/external_url_service.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QModelIndex;

namespace tovrin {

class AgentFilesService;
class AgentSidebarState;
class SkillService;

// What the explorer's menu actions ask of the user and the desktop; the view answers with its
// dialogs and the system clipboard, tests with scripted answers.
class ExplorerPrompts
{
public:
    virtual ~ExplorerPrompts() = default;

    // A dialog with one focused text field.
    struct TextRequest
    {
        QString title;
        QString label;
        QString hint;
        // The field's text when the dialog opens.
        QString text;
        QString actionLabel;
        // Whether Enter in the field presses the action button.
        bool enterSubmits = false;
        // Pressing the action button with a text this refuses keeps the dialog open.
        std::function<bool(const QString &)> accepts;
    };

    // The field's text when the action was pressed and taken; none when cancelled.
    virtual QCoro::Task<std::optional<QString>> askText(TextRequest request) = 0;
    // True when the action button was pressed.
    virtual QCoro::Task<bool> confirm(QString title, QString message, QString actionLabel) = 0;
    // Puts text on the system clipboard; throws when there is none.
    virtual void copyText(const QString &text) = 0;
};

// What a context menu of the explorer acts on.
struct ExplorerMenuTarget
{
    ExplorerMenuKind kind = ExplorerMenuKind::folder;
    QString agentId;
    QString folderName;
    // A skill's file name, a user file's relative path, a page's, scalar's or table's name.
    QString itemName;
};

// The explorer's context-menu actions: a chosen value dispatched to its dialog, service call,
// tab, state change and status message. Everything after a dialog or a service call happens
// only while the explorer is still shown; a value that arrives after it left does nothing.
class ExplorerActions final : public QObject
{
    Q_OBJECT

public:
    // A page created from the explorer: the data element reads the page's data and fills the
    // elements that name a key with "data-bind".
    static QString pageSkeleton();

    // externalUrls (a test seam) defaults to the program's opener.
    ExplorerActions(AgentSidebarState &state, std::shared_ptr<ExplorerPrompts> prompts,
                    std::unique_ptr<ExternalUrlService> externalUrls = nullptr);
    ~ExplorerActions() override;

    // The owner goes: the object stays until the actions still running have ended, then
    // deletes itself; those actions stop at their next step.
    void release();

    // The menu and its target of a row; none for rows without a menu.
    static std::optional<ExplorerMenuTarget> targetOf(const QModelIndex &row);

    // The explorer left the screen: later values and continuations do nothing.
    void setShown(bool shown) { m_shown = shown; }
    bool isShown() const { return m_shown && !m_state.isNull(); }

    // Runs the action of value on target, as the menu does when it closes with a choice.
    QCoro::Task<> dispatch(QString value, ExplorerMenuTarget target);

private:
    QCoro::Task<> runAction(QString value, ExplorerMenuTarget target);
    // The normalised answer of a name dialog while the explorer is shown; none otherwise.
    QCoro::Task<std::optional<QString>> askName(ExplorerPrompts::TextRequest request,
                                                QString (*normalize)(const QString &));
    QCoro::Task<> renameFolder(QString folder);
    QCoro::Task<> deleteFolder(QString folder);
    QCoro::Task<> newTable(QString agentId);
    QCoro::Task<> newScalar(QString agentId);
    QCoro::Task<> newPage(QString agentId);
    QCoro::Task<> newSkill(QString agentId);
    QCoro::Task<> renameSkill(QString agentId, QString fileName);
    QCoro::Task<> deleteItem(QString value, ExplorerMenuTarget target);
    QCoro::Task<> clearLogs(QString agentId);
    QCoro::Task<> reveal(QString path);
    void copyPath(const std::function<QString()> &path, const QString &message);
    void status(const QString &message) const;
    void error(const QString &message) const;
    QString agentName(const QString &agentId) const;
    QString agentFolder(const QString &agentId) const;

    QPointer<AgentSidebarState> m_state;
    std::shared_ptr<ExplorerPrompts> m_prompts;
    // Services of the actions' own, so that a call in flight outlives the explorer.
    std::unique_ptr<AgentFilesService> m_files;
    std::unique_ptr<SkillService> m_skills;
    std::unique_ptr<ExternalUrlService> m_externalUrls;
    bool m_shown = true;
    bool m_released = false;
    int m_running = 0;
};

} // namespace tovrin
