/*
 * Joins a tree view to AgentSidebarState, which is at once the item model, the holder of the
 * inputs and the keeper of the folder flags. Clicks and activation keys go to the state, while
 * menu entries and hint keys go through ExplorerActions as coroutines started in the widget's task
 * scope. Expansion travels both ways: the view's expanded and collapsed signals write folder flags
 * to the state, and its expansionNeedsSync signal makes the widget copy them back to the view.
 * Teardown depends on order, because both the actions and the view refer to the state.
 */
#include "ui/explorer/agent_sidebar.h"

#include "controllers/explorer/agent_sidebar_state.h"
#include "controllers/explorer/explorer_actions.h"
#include "ui/explorer/agent_sidebar_delegate.h"
#include "ui/explorer/explorer_prompts.h"
#include "ui/explorer/new_folder_dialog.h"
#include "ui/widgets/button_style.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/pane_layout.h"
#include "ui/widgets/theme_roles.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

using SidebarModel = AgentSidebarState;

// The tree of the explorer: rows are painted by the delegate; clicks, Enter and Space activate
// through the state; typing a name jumps to the next matching agent; dragging an agent carries
// its card.
class SidebarTree final : public QTreeView
{
public:
    // The state is borrowed: AgentSidebar owns it and also sets the same object as this view's
    // model.
    SidebarTree(SidebarModel &state, QWidget *parent)
        : QTreeView(parent)
        , m_state(state)
    {
    }

    // A right-click, the context-menu key or Shift+F10: the row and where its menu opens.
    std::function<void(const QModelIndex &, QPoint)> onContextMenu;
    // F2 or Delete on the current row, by the hint the menu shows for it.
    std::function<void(const QModelIndex &, const QString &)> onHintKey;

    // Takes the place of Qt's own search so that just the agents in expanded folders are
    // candidates, in the order shown. Keys typed within the application's input interval extend
    // the prefix, and a longer pause starts a new one. With Alpha, Beta and Bravo listed and Alpha
    // current, "b" starts at Beta and picks it; "br" then tries Beta again, fails, and moves on to
    // Bravo. Without a match the current row stays.
    void keyboardSearch(const QString &search) override
    {
        if (search.isEmpty()) {
            m_search.clear();
            return;
        }
        const bool fresh =
            !m_typing.isValid() || m_typing.elapsed() > QApplication::keyboardInputInterval();
        m_typing.restart();
        m_search = fresh ? search : m_search + search;
        QList<QModelIndex> agents;
        int current = -1;
        for (int f = 0; f < m_state.rowCount(); ++f) {
            const QModelIndex folder = m_state.index(f, 0);
            if (!isExpanded(folder)) {
                continue;
            }
            for (int a = 0; a < m_state.rowCount(folder); ++a) {
                const QModelIndex agent = m_state.index(a, 0, folder);
                if (agent == currentIndex()) {
                    current = int(agents.size());
                }
                agents.append(agent);
            }
        }
        // A new search starts after the current agent; a longer one may stay on it.
        const int start = current < 0 ? 0 : (m_search.size() == 1 ? current + 1 : current);
        // The modulo wraps from the last agent to the first, so a one-letter search tries the
        // current agent last. With no candidates the loop body never runs, which also keeps the
        // modulo from dividing by zero.
        for (int step = 0; step < agents.size(); ++step) {
            const QModelIndex agent = agents[(start + step) % agents.size()];
            if (agent.data(Qt::DisplayRole).toString().startsWith(m_search, Qt::CaseInsensitive)) {
                setCurrentIndex(agent);
                scrollTo(agent);
                return;
            }
        }
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        const QModelIndex current = currentIndex();
        // Without a current row this converts an empty variant, which gives 0, so kind means
        // nothing until isValid() has been checked as well.
        const auto kind = SidebarModel::RowKind(current.data(SidebarModel::kindRole).toInt());
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            if (current.isValid() && event->modifiers() == Qt::NoModifier) {
                m_state.activate(current);
                event->accept();
                return;
            }
            break;
        case Qt::Key_F2:
        case Qt::Key_Delete:
            if (current.isValid() && onHintKey) {
                // These strings are lookup keys: runHintedAction compares them with the hints of
                // the row's menu entries, so they must change together. The key is consumed even
                // when no entry matches.
                onHintKey(current, event->key() == Qt::Key_F2 ? u"F2"_s : u"Del"_s);
                event->accept();
                return;
            }
            break;
        case Qt::Key_F10:
            if (event->modifiers() == Qt::ShiftModifier && current.isValid() && onContextMenu) {
                onContextMenu(current, viewport()->mapToGlobal(visualRect(current).bottomLeft()));
                event->accept();
                return;
            }
            break;
        case Qt::Key_Right:
        case Qt::Key_Left:
            if (kind == SidebarModel::RowKind::section && current.isValid()) {
                const bool open = current.data(SidebarModel::expandedRole).toBool();
                // Left on an open section and Right on a closed one make the two sides equal and
                // activate the row. The other two pairings do nothing, yet the key is still
                // consumed, so the view's own arrow handling does not run for sections.
                if (open == (event->key() == Qt::Key_Left)) {
                    m_state.activate(current);
                }
                event->accept();
                return;
            }
            break;
        default:
            break;
        }
        QTreeView::keyPressEvent(event);
    }

    void contextMenuEvent(QContextMenuEvent *event) override
    {
        const bool keyboard = event->reason() == QContextMenuEvent::Keyboard;
        // From the keyboard the menu belongs to the current row, wherever the pointer happens to
        // rest, and opens at that row's lower left corner.
        const QModelIndex row =
            keyboard ? currentIndex() : indexAt(viewport()->mapFrom(this, event->pos()));
        if (row.isValid() && onContextMenu) {
            onContextMenu(row, keyboard ? viewport()->mapToGlobal(visualRect(row).bottomLeft())
                                        : event->globalPos());
        }
        // Accepted even over empty space, so the event does not travel on to a parent widget.
        event->accept();
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        // A drag starts once the pointer has moved some way from the press, perhaps onto another
        // row, so startDrag takes both the row and the grab point from this position.
        m_pressPosition = event->position().toPoint();
        QTreeView::mousePressEvent(event);
    }

    // The base version drags the selected rows, but this tree has selection turned off, so the
    // dragged row is the one that was pressed. Rows other than agents, and agents for which the
    // model gives no data, start no drag.
    void startDrag(Qt::DropActions) override
    {
        const QModelIndex agent = indexAt(m_pressPosition);
        if (SidebarModel::RowKind(agent.data(SidebarModel::kindRole).toInt())
            != SidebarModel::RowKind::agent) {
            return;
        }
        QMimeData *data = m_state.mimeData({agent});
        if (!data) {
            return;
        }
        // Read before the drag runs, because the index may no longer be valid once the model
        // changes.
        const QString agentId = agent.data(SidebarModel::agentIdRole).toString();
        auto *drag = new QDrag(this);
        drag->setMimeData(data);
        drag->setPixmap(AgentSidebarDelegate::dragCard(
            agent.data(Qt::DisplayRole).toString(),
            agent.data(SidebarModel::scheduledRole).toBool(), font(), devicePixelRatioF()));
        const QPoint grab = m_pressPosition - visualRect(agent).topLeft();
        // Places the card under the pointer where the row was grabbed. The row and the card differ
        // in size, so the point is clamped to the card: a grab 12 below the row's top stays at 12,
        // while one 35 below is held at 31.
        drag->setHotSpot(QPoint(std::clamp(grab.x(), 0, AgentSidebarDelegate::kDragCardWidth - 1),
                                std::clamp(grab.y(), 0, 31)));
        // exec() runs an event loop until the drop, during which the tree may be destroyed. The
        // guard keeps the reset below from touching a member of a dead object. The dragging mark
        // has to be set before exec() and cleared after it, since the call blocks in between.
        QPointer<SidebarTree> guard(this);
        m_state.setDraggingAgent(agentId);
        drag->exec(Qt::MoveAction);
        if (guard) {
            m_state.setDraggingAgent({});
        }
    }

private:
    SidebarModel &m_state;
    QPoint m_pressPosition;
    QString m_search;
    QElapsedTimer m_typing;
};

} // namespace

AgentSidebar::AgentSidebar(AppPaths &paths, QWidget *parent)
    : AgentSidebar(std::make_unique<AgentSidebarState>(paths), parent)
{
}

AgentSidebar::AgentSidebar(std::unique_ptr<AgentSidebarState> state, QWidget *parent)
    : QWidget(parent)
    , m_state(std::move(state))
{
    setObjectName(u"agent_sidebar"_s);
    setAutoFillBackground(true);
    followTheme(this, [this] {
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, ThemeRoles::current().surface);
        setPalette(palette);
    });

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(8);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(4, 0, 0, 0);
    QLabel *caption = styledLabel(
        u"EXPLORER"_s,
        TextStyle{.pixelSize = 11, .weight = QFont::Bold, .role = ThemeRole::onSurfaceVariant},
        this);
    QFont captionFont = caption->font();
    captionFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    caption->setFont(captionFont);
    header->addWidget(caption);
    header->addStretch(1);
    m_menuButton = paneIconButton(u"explorer.menu"_s, u"Explorer Menu"_s, this);
    m_menuButton->setIcon(PaneFonts::icon(u"more_horiz"_s, ThemeRole::onSurfaceVariant));
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    // Hides the arrow that Qt adds to a tool button with a menu, leaving just the icon.
    m_menuButton->setStyleSheet(u"QToolButton::menu-indicator { image: none; width: 0px; }"_s);
    m_menu = new QMenu(m_menuButton);
    QAction *newFolder = m_menu->addAction(
        PaneFonts::icon(u"create_new_folder"_s, ThemeRole::onSurfaceVariant), u"New Folder"_s);
    newFolder->setData(u"new_folder"_s);
    connect(newFolder, &QAction::triggered, this,
            [this] { m_tasks.start(u"New Folder dialog"_s, showNewFolderDialog()); });
    m_menuButton->setMenu(m_menu);
    header->addWidget(m_menuButton);
    column->addLayout(header);

    m_newAgent =
        new QPushButton(PaneFonts::icon(u"add"_s, ThemeRole::primary), u"New Agent"_s, this);
    m_newAgent->setObjectName(u"explorer.new_agent"_s);
    m_newAgent->setFocusPolicy(Qt::StrongFocus);
    ButtonStyle::apply(m_newAgent, ButtonLook::tonal);
    connect(m_newAgent, &QPushButton::clicked, this, [this] {
        // The callback is optional, and it is looked up at each click so that the latest inputs
        // apply.
        if (m_state->inputs().onNewAgent) {
            m_state->inputs().onNewAgent(std::nullopt);
        }
    });
    column->addWidget(m_newAgent);

    auto *tree = new SidebarTree(*m_state, this);
    m_tree = tree;
    m_tree->setObjectName(u"explorer.tree"_s);
    m_delegate = new AgentSidebarDelegate(m_tree);
    // Neither this call nor setItemDelegate takes ownership: m_state keeps the model alive, and
    // the delegate goes with the tree as its child.
    m_tree->setModel(m_state.get());
    m_tree->setItemDelegate(m_delegate);
    m_tree->setHeaderHidden(true);
    // The delegate draws the chevrons, guides and indents itself and needs the full row width, so
    // the view's own indentation and decorations are off.
    m_tree->setIndentation(0);
    m_tree->setRootIsDecorated(false);
    m_tree->setItemsExpandable(true);
    // Clicks already activate rows through the state; otherwise a double click would also make the
    // view toggle the row by itself.
    m_tree->setExpandsOnDoubleClick(false);
    m_tree->setSelectionMode(QAbstractItemView::NoSelection);
    m_tree->setFrameShape(QFrame::NoFrame);
    m_tree->setFocusPolicy(Qt::StrongFocus);
    m_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tree->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_tree->setMouseTracking(true);
    m_tree->setDragEnabled(true);
    m_tree->setAcceptDrops(true);
    m_tree->setDragDropMode(QAbstractItemView::DragDrop);
    m_tree->setDragDropOverwriteMode(true);
    m_tree->setDropIndicatorShown(false);
    m_tree->setDefaultDropAction(Qt::MoveAction);
    m_tree->setAutoFillBackground(false);
    m_tree->viewport()->setAutoFillBackground(false);
    column->addWidget(m_tree, 1);

    setTabOrder(m_menuButton, m_newAgent);
    setTabOrder(m_newAgent, m_tree);

    m_actions = new ExplorerActions(*m_state, std::make_shared<ModalExplorerPrompts>(this));
    tree->onContextMenu = [this](const QModelIndex &row, QPoint at) { openContextMenu(row, at); };
    tree->onHintKey = [this](const QModelIndex &row, const QString &hint) {
        runHintedAction(row, hint);
    };
    connect(m_tree, &QTreeView::clicked, m_state.get(), &AgentSidebarState::activate);
    // Folder rows alone report back; the expansion of other rows is not recorded here.
    connect(m_tree, &QTreeView::expanded, this, [this](const QModelIndex &index) {
        if (SidebarModel::RowKind(index.data(SidebarModel::kindRole).toInt())
            == SidebarModel::RowKind::folder) {
            m_state->setFolderExpanded(index.data(SidebarModel::folderNameRole).toString(), true);
        }
    });
    // Expanding an agent again from here emits expanded, which the handler above ignores for
    // agents, so the two handlers do not chase each other.
    connect(m_tree, &QTreeView::collapsed, this, [this](const QModelIndex &index) {
        const auto kind = SidebarModel::RowKind(index.data(SidebarModel::kindRole).toInt());
        if (kind == SidebarModel::RowKind::folder) {
            m_state->setFolderExpanded(index.data(SidebarModel::folderNameRole).toString(), false);
        } else if (kind == SidebarModel::RowKind::agent) {
            // The selected agent always shows its sections.
            m_tree->expand(index);
        }
    });
    connect(m_state.get(), &AgentSidebarState::expansionNeedsSync, this,
            &AgentSidebar::syncExpansion);
}

AgentSidebar::~AgentSidebar()
{
    // The actions hold on to the state, so they are released while it still exists. The tree needs
    // the same care: as a child widget it is deleted by the QWidget base, after the m_state member
    // has gone.
    m_actions->release();
    // The view lets go of the model before the state goes.
    m_tree->setModel(nullptr);
}

QTreeView *AgentSidebar::tree() const
{
    return m_tree;
}

void AgentSidebar::setInputs(AgentSidebarInputs inputs)
{
    // A width of zero or less keeps the present one, and a fraction is dropped, so 280.7 becomes
    // 280. The width is read first because the inputs are moved away below.
    if (inputs.width > 0) {
        setFixedWidth(int(inputs.width));
    }
    m_state->setInputs(std::move(inputs));
}

// Copies the folder flags from the state to the view. Changing a row emits expanded or collapsed,
// whose handler writes the same value back to the state; touching just the rows that differ keeps
// those echoes to a minimum.
void AgentSidebar::syncExpansion()
{
    for (int row = 0; row < m_state->rowCount(); ++row) {
        const QModelIndex folder = m_state->index(row, 0);
        const bool open =
            m_state->isFolderExpanded(folder.data(SidebarModel::folderNameRole).toString());
        if (m_tree->isExpanded(folder) != open) {
            m_tree->setExpanded(folder, open);
        }
    }
    // This runs even if the agent's folder is closed: the view remembers the expansion, and the
    // sections show once the folder opens. An unknown or empty selection gives an invalid index
    // and is skipped.
    const QModelIndex selected = m_state->agentIndex(m_state->inputs().selectedAgentId);
    if (selected.isValid() && !m_tree->isExpanded(selected)) {
        m_tree->expand(selected);
    }
}

QCoro::Task<> AgentSidebar::showNewFolderDialog()
{
    // The widget may be destroyed while the dialog is open. The guard lives in the coroutine's
    // frame and must be checked after the await, before any member is used.
    QPointer<AgentSidebar> guard(this);
    const std::optional<QString> name = co_await NewFolderDialog::ask(this);
    if (!guard || !name) {
        co_return;
    }
    m_state->addCreatedFolder(*name);
}

QMimeData *AgentSidebar::dragData(const QString &agentId) const
{
    const QModelIndex agent = m_state->agentIndex(agentId);
    return agent.isValid() ? m_state->mimeData({agent}) : nullptr;
}

QMenu *AgentSidebar::openContextMenu(const QModelIndex &row, QPoint globalPos)
{
    const std::optional<ExplorerMenuTarget> target = ExplorerActions::targetOf(row);
    if (!target) {
        return nullptr;
    }
    QMenu *menu = ModalExplorerPrompts::createMenu(
        ExplorerMenuRules::entries(target->kind, target->folderName), this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // popup() returns at once and the entry is chosen later, when the row's index may be stale, so
    // the handler keeps its own copy of the target. Each action's data holds the value that
    // dispatch expects.
    connect(menu, &QMenu::triggered, this, [this, target = *target](QAction *action) {
        m_tasks.start(u"Explorer menu action"_s,
                      m_actions->dispatch(action->data().toString(), target));
    });
    menu->popup(globalPos);
    return menu;
}

void AgentSidebar::runHintedAction(const QModelIndex &row, const QString &hint)
{
    const std::optional<ExplorerMenuTarget> target = ExplorerActions::targetOf(row);
    if (!target) {
        return;
    }
    // Searches the same entries the row's menu would show, so a key can do just what the menu
    // offers. The first entry with the hint wins, and without one nothing happens.
    for (const ExplorerMenuEntry &entry :
         ExplorerMenuRules::entries(target->kind, target->folderName)) {
        if (entry.hint == hint) {
            m_tasks.start(u"Explorer key action"_s, m_actions->dispatch(entry.value, *target));
            return;
        }
    }
}

} // namespace tovrin::ui
