#pragma once

#include "controllers/run_console/chat_panel_controller.h"
#include "ui/run_console/console_card_factory.h"

#include <QWidget>

#include <memory>

class QBoxLayout;
class QComboBox;
class QFrame;
class QLabel;
class QStackedWidget;
class QToolButton;

namespace tovrin {
class AppPaths;
class ConfirmationPrompt;
} // namespace tovrin

namespace tovrin::ui {

class BusyRing;
class ComposerField;
class FileSelectionService;
class FlowLayout;
class Pill;
class RunConsoleView;

// The Run Console: a header with the run status, schedule, last run, the run model and the clear
// button; the Quick Start card of an agent that never ran; the transcript; and the composer with
// its pending attachment. Without an agent only the transcript band shows. The home screen hands
// it new inputs at every repaint; the composer's text and the pending attachment stay.
class ChatPanel final : public QWidget
{
    Q_OBJECT

public:
    explicit ChatPanel(AppPaths &paths, QWidget *parent = nullptr);
    ~ChatPanel() override;

    void setInputs(RunConsoleInputs inputs);
    void setCardFactory(ConsoleCardFactory factory);

    ChatPanelController &controller() { return *m_controller; }
    RunConsoleView *console() const { return m_console; }
    ComposerField *composer() const { return m_input; }

    // Test seams: the file dialog and the confirmation answered by the test.
    void setChooserForTesting(AttachmentFileChooser *chooser);
    void setPromptForTesting(ConfirmationPrompt *prompt);

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class Forwarders;

    void build();
    void sync();
    void syncRunLlms();
    void arrangeHeader();
    void applyColours();
    void send();

    std::unique_ptr<FileSelectionService> m_files;
    std::unique_ptr<ConfirmationPrompt> m_confirm;
    std::unique_ptr<Forwarders> m_forwarders;
    ChatPanelController *m_controller = nullptr;

    QWidget *m_header = nullptr;
    QBoxLayout *m_headerRow = nullptr;
    QWidget *m_chips = nullptr;
    QWidget *m_pickerGroup = nullptr;
    Pill *m_status = nullptr;
    Pill *m_schedule = nullptr;
    Pill *m_lastRun = nullptr;
    QLabel *m_llmLabel = nullptr;
    QComboBox *m_llms = nullptr;
    QToolButton *m_clear = nullptr;
    QFrame *m_quickStart = nullptr;
    RunConsoleView *m_console = nullptr;
    QWidget *m_composerBand = nullptr;
    QFrame *m_attachmentChip = nullptr;
    QLabel *m_attachmentName = nullptr;
    QToolButton *m_attachmentRemove = nullptr;
    ComposerField *m_input = nullptr;
    QStackedWidget *m_attachStack = nullptr;
    QToolButton *m_attach = nullptr;
    BusyRing *m_attachBusy = nullptr;
    QToolButton *m_stop = nullptr;
    QToolButton *m_send = nullptr;
    QList<EnabledLlmConfig> m_shownLlms;
};

} // namespace tovrin::ui
