#pragma once

#include "controllers/codegen/codegen_console_panel_controller.h"
#include "ui/widgets/confirmation_dialog.h"
#include "ui/widgets/pane_layout.h"

#include <QList>
#include <QWidget>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace tovrin::ui {

class BusyRing;
class CodegenChatView;
class ComposerField;
class FlowLayout;
class IconView;
class ProgressButton;
class RoundedBox;
class SegmentedChoice;
class TextBlock;

// The codegen console of the right pane: one card, framed in the tone of the compiled script's
// status, holding the header with the codegen model picker, the status line, the run-detail
// choice, the actions, the pending review with its proposed fix, and the codegen chat with its
// composer (Enter sends, Shift+Enter breaks the line). The home screen hands it new inputs at
// every repaint; running actions belong to the console logic, so closing the pane stops
// nothing and a pane opened again shows the running action.
class CodegenConsolePanel final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kScriptMaxHeight = 300;
    static constexpr int kChatMinHeight = 80;
    static inline const QString kInfoText = QStringLiteral(
        "Generates a standalone Python script that replays this agent's workflow with minimal "
        "LLM use: zero LLM calls for workflows with no per-run input, or one narrow "
        "argument-binding call for worker workflows with a declared ## Input. Workflows with "
        "branching are not supported.");

    explicit CodegenConsolePanel(QWidget *parent = nullptr);
    ~CodegenConsolePanel() override;

    void setInputs(CodegenConsoleInputs inputs);

    CodegenConsolePanelController &controller() { return *m_controller; }
    RoundedBox *card() const { return m_card; }
    CodegenChatView *chatList() const { return m_chat; }
    ComposerField *composer() const { return m_input; }
    // The button of an action, null when it is not shown.
    ProgressButton *actionButton(CodegenConsoleAction action) const;

protected:
    void changeEvent(QEvent *event) override;

private:
    void build();
    QWidget *buildHeader(QWidget *parent);
    QWidget *buildStatus(QWidget *parent);
    QWidget *buildRunDetail(QWidget *parent);
    QWidget *buildActions(QWidget *parent);
    QWidget *buildReview(QWidget *parent);
    QWidget *buildChat(QWidget *parent);
    void sync();
    void syncStatus();
    void syncActions();
    void syncReview();
    void syncChat();
    void applyColours();
    void send();

    CodegenConsolePanelController *m_controller = nullptr;
    ModalConfirmationPrompt m_prompt;
    PaneLayout m_pane;
    RoundedBox *m_card = nullptr;
    QLabel *m_llmLabel = nullptr;
    QComboBox *m_llms = nullptr;
    QList<EnabledLlmConfig> m_shownLlms;
    QToolButton *m_info = nullptr;
    BusyRing *m_statusRing = nullptr;
    QList<IconView *> m_statusIcons;
    QLabel *m_statusText = nullptr;
    SegmentedChoice *m_verbosity = nullptr;
    FlowLayout *m_actionsFlow = nullptr;
    QList<ProgressButton *> m_actionButtons;
    QList<CodegenConsoleAction> m_shownActions;
    QWidget *m_review = nullptr;
    QList<IconView *> m_reviewIcons;
    TextBlock *m_reviewText = nullptr;
    QPushButton *m_reviewToggle = nullptr;
    QPlainTextEdit *m_script = nullptr;
    QWidget *m_decisions = nullptr;
    QPushButton *m_accept = nullptr;
    QPushButton *m_reject = nullptr;
    QStackedWidget *m_chatBody = nullptr;
    QWidget *m_chatLoading = nullptr;
    CodegenChatView *m_chat = nullptr;
    QLabel *m_hint = nullptr;
    ComposerField *m_input = nullptr;
    QToolButton *m_send = nullptr;
    BusyRing *m_sendRing = nullptr;
};

} // namespace tovrin::ui
