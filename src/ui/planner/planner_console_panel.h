#pragma once

#include "controllers/planner/planner_console_panel_controller.h"
#include "ui/widgets/pane_layout.h"

#include <QList>
#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace tovrin::ui {

class ComposerField;
class FlowLayout;
class Pill;
class PlannerConsoleView;

// The planner console of the right pane: the action buttons, the planner model picker and the
// clear button on top, the conversation (or the starter chips of an empty one), and the composer.
// Enter sends; Shift+Enter breaks the line; an insertion that ends the text before the caret
// with a line break (a paste ending in one) sends what precedes it. The home screen hands it new
// inputs at every repaint; the composer's text stays, and running turns belong to the turn
// controller, so closing the console stops nothing.
class PlannerConsolePanel final : public QWidget
{
    Q_OBJECT

public:
    explicit PlannerConsolePanel(QWidget *parent = nullptr);
    ~PlannerConsolePanel() override;

    void setInputs(PlannerConsoleInputs inputs);

    PlannerConsolePanelController &controller() { return *m_controller; }
    PlannerConsoleView *messageList() const { return m_list; }
    ComposerField *composer() const { return m_input; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void build();
    QWidget *buildHeader();
    QWidget *buildEmptyState();
    QWidget *buildComposer();
    void sync();
    void syncActions();
    void syncLlms();
    void syncChips();
    void applyColours();
    void send();
    // A change of the composer's text: from, the start of the change, and how much it added.
    void composerChanged(int from, int charsAdded);

    PlannerConsolePanelController *m_controller = nullptr;
    PaneLayout m_pane;
    QWidget *m_loading = nullptr;
    QWidget *m_actionsBox = nullptr;
    FlowLayout *m_actionsFlow = nullptr;
    QList<QPushButton *> m_actionButtons;
    QList<PlannerConsoleAction> m_shownActions;
    QLabel *m_llmLabel = nullptr;
    QComboBox *m_llms = nullptr;
    QList<EnabledLlmConfig> m_shownLlms;
    Pill *m_llmWarning = nullptr;
    QToolButton *m_clear = nullptr;
    QStackedWidget *m_body = nullptr;
    PlannerConsoleView *m_list = nullptr;
    QWidget *m_empty = nullptr;
    QLabel *m_emptyTitle = nullptr;
    FlowLayout *m_chipFlow = nullptr;
    QList<QPushButton *> m_chipButtons;
    QList<PlannerConsoleChip> m_shownChips;
    ComposerField *m_input = nullptr;
    QToolButton *m_stop = nullptr;
    QToolButton *m_send = nullptr;
    bool m_shiftHeld = false;
    bool m_settingText = false;
};

} // namespace tovrin::ui
