/*
 * Builds an editor tab and keeps its widgets in step with a controller that holds the state.
 * Typing, the mode switch, the part buttons, saving and new inputs go to the controller; its
 * changed signal runs showState, which sets the widgets again from the controller. The body stacks
 * four pages, loading, preview, editor and error, and showState raises one of them. Text runs both
 * ways between editor and controller, so m_fromEditor breaks the circle.
 */
#include "ui/panes/agent_file_panel.h"

#include "ui/widgets/busy_ring.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/progress_button.h"
#include "ui/widgets/segmented_choice.h"
#include "ui/widgets/theme_roles.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStackedLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

// Positions of the labels handed to SegmentedChoice, and the numbers its selected signal reports.
constexpr int kPreviewIndex = 0;
constexpr int kSourceIndex = 1;

} // namespace

AgentFilePanel::AgentFilePanel(AppPaths &paths, AgentFilePanelController::MessageFunction status,
                               AgentFilePanelController::MessageFunction error,
                               PreviewMaker makePreview, QWidget *parent)
    : QWidget(parent)
    , m_controller(paths, std::move(status), std::move(error))
    , m_makePreview(std::move(makePreview))
{
    m_pane = PaneLayout::build(this, u"Select an agent to edit files"_s);
    m_title = new ElidedLabel;
    m_title->setObjectName(u"file.title"_s);
    m_title->setTextStyle(TextStyle{.pixelSize = 18, .weight = QFont::DemiBold});
    m_pane.titles->addWidget(m_title);
    m_subtitle = new QLabel;
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setProperty("tovrinRole", u"secondary"_s);
    m_subtitle->setObjectName(u"file.subtitle"_s);
    m_pane.titles->addWidget(m_subtitle);

    m_mode = new SegmentedChoice({u"Preview"_s, u"Source"_s});
    m_mode->setObjectName(u"file.mode"_s);
    m_mode->segment(kPreviewIndex)->setIcon(PaneFonts::icon(u"visibility"_s, ThemeRole::onSurface));
    m_mode->segment(kSourceIndex)->setIcon(PaneFonts::icon(u"code"_s, ThemeRole::onSurface));
    m_pane.header->addWidget(m_mode, 0, Qt::AlignTop);
    m_save = new ProgressButton(PaneFonts::icon(u"save"_s, ThemeRole::primary), u"Save"_s);
    m_save->setObjectName(u"file.save"_s);
    m_pane.header->addWidget(m_save, 0, Qt::AlignTop);
    m_pane.column->addSpacing(12);

    // The notice and both buttons share one widget so that showState can hide the row, with its
    // bottom margin, in one call.
    m_partRow = new QWidget;
    auto *partLayout = new QHBoxLayout(m_partRow);
    partLayout->setContentsMargins(0, 0, 0, 8);
    partLayout->setSpacing(8);
    m_partNotice = new QLabel;
    m_partNotice->setTextFormat(Qt::PlainText);
    m_partNotice->setProperty("tovrinRole", u"secondary"_s);
    m_partNotice->setObjectName(u"file.part_notice"_s);
    partLayout->addWidget(m_partNotice, 1);
    m_previousPart =
        new QPushButton(PaneFonts::icon(u"chevron_left"_s, ThemeRole::primary), u"Previous part"_s);
    m_previousPart->setObjectName(u"file.previous_part"_s);
    m_nextPart =
        new QPushButton(PaneFonts::icon(u"chevron_right"_s, ThemeRole::primary), u"Next part"_s);
    m_nextPart->setObjectName(u"file.next_part"_s);
    partLayout->addWidget(m_previousPart);
    partLayout->addWidget(m_nextPart);
    m_pane.column->addWidget(m_partRow);

    m_body = new QStackedLayout;
    m_loadingPage = new QWidget;
    auto *loadingLayout = new QVBoxLayout(m_loadingPage);
    m_loadingRing = new BusyRing(24);
    loadingLayout->addWidget(m_loadingRing, 0, Qt::AlignCenter);
    m_body->addWidget(m_loadingPage);
    // Stays empty until showPreview adds the widget.
    m_previewPage = new QWidget;
    auto *previewLayout = new QVBoxLayout(m_previewPage);
    previewLayout->setContentsMargins(0, 0, 0, 0);
    m_body->addWidget(m_previewPage);
    m_editor = new QPlainTextEdit;
    m_editor->setObjectName(u"file.editor"_s);
    m_editor->setFont(PaneFonts::monospace());
    m_editor->setPlaceholderText(u"Edit file content here..."_s);
    m_body->addWidget(m_editor);
    m_errorLabel = new QLabel;
    m_errorLabel->setObjectName(u"file.error"_s);
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setAlignment(Qt::AlignCenter);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The colour is written into the style sheet as a value, so changeEvent has to write it again
    // when the palette changes.
    m_errorLabel->setStyleSheet(u"color: %1;"_s.arg(cssRgba(ThemeRoles::current().error)));
    m_body->addWidget(m_errorLabel);
    m_pane.column->addLayout(m_body, 1);

    // Comes after the widgets have joined the panel's layouts: setTabOrder works between widgets
    // of the same window, and they are created without a parent.
    setTabOrder(m_mode->segment(kPreviewIndex), m_mode->segment(kSourceIndex));
    setTabOrder(m_mode->segment(kSourceIndex), m_save);
    setTabOrder(m_save, m_previousPart);
    setTabOrder(m_previousPart, m_nextPart);
    setTabOrder(m_nextPart, m_editor);

    // textChanged also fires for setPlainText, so text set by showState passes through here too.
    // While the flag is set, a changed signal raised by setText leaves the editor's content alone.
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        m_fromEditor = true;
        m_controller.setText(m_editor->toPlainText());
        m_fromEditor = false;
    });
    connect(m_mode, &SegmentedChoice::selected, this, [this](int index) {
        m_controller.setMode(index == kSourceIndex ? FilePreviewMode::source
                                                   : FilePreviewMode::preview);
    });
    connect(m_save, &QPushButton::clicked, this, &AgentFilePanel::startSave);
    const auto showPart = [this](int step) {
        m_controller.showPart(m_controller.partIndex() + step);
    };
    connect(m_previousPart, &QPushButton::clicked, this, [showPart] { showPart(-1); });
    connect(m_nextPart, &QPushButton::clicked, this, [showPart] { showPart(1); });
    const auto shortcut = [this](const QKeySequence &keys, const std::function<void()> &action) {
        auto *key = new QShortcut(keys, this);
        // The keys work while the focus is inside this panel, so other panels can use the same
        // ones.
        key->setContext(Qt::WidgetWithChildrenShortcut);
        connect(key, &QShortcut::activated, this, action);
    };
    shortcut(QKeySequence::Save, [this] { startSave(); });
    shortcut(QKeySequence(Qt::AltModifier | Qt::Key_Left), [showPart] { showPart(-1); });
    shortcut(QKeySequence(Qt::AltModifier | Qt::Key_Right), [showPart] { showPart(1); });

    connect(&m_controller, &AgentFilePanelController::changed, this, &AgentFilePanel::showState);
    connect(&m_controller, &AgentFilePanelController::loaded, this, [this](bool byUser) {
        // Loads not marked byUser leave the focus where it is, and so does a panel that is hidden
        // or shows another page.
        if (byUser && isVisible() && m_body->currentWidget() == m_editor) {
            m_editor->setFocus();
        }
    });
    showState();
}

AgentFilePanel::~AgentFilePanel() = default;

void AgentFilePanel::setInputs(std::shared_ptr<Agent> agent, QString initialFilename,
                               QString initialWorkspacePath, int refreshToken,
                               std::shared_ptr<KeptEdits> keptEdits)
{
    m_controller.setInputs({std::move(agent), std::move(initialFilename),
                            std::move(initialWorkspacePath), refreshToken, std::move(keptEdits)});
}

QWidget *AgentFilePanel::shownPage() const
{
    return m_body->currentWidget();
}

// The result is not read here; showState learns of the save through isSaving and canSave.
void AgentFilePanel::startSave()
{
    m_tasks.start(u"Saving file"_s, m_controller.save());
}

void AgentFilePanel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        m_errorLabel->setStyleSheet(u"color: %1;"_s.arg(cssRgba(ThemeRoles::current().error)));
    }
}

void AgentFilePanel::showPreview()
{
    // The maker runs once; later calls reuse the widget and just pass new inputs. showState has
    // checked that the maker is set, since calling an empty std::function throws.
    if (!m_preview.widget) {
        m_preview = m_makePreview();
        m_previewPage->layout()->addWidget(m_preview.widget);
    }
    m_preview.setInputs(m_controller.previewPath(), m_controller.previewReloadCounter(),
                        m_controller.agentFolder());
    m_body->setCurrentWidget(m_previewPage);
}

void AgentFilePanel::showState()
{
    // The const reference keeps this method to reading; the way back into the controller is
    // setPlainText at the end, through textChanged.
    const AgentFilePanelController &c = m_controller;
    const bool hasAgent = c.agent() != nullptr;
    m_pane.placeholder->setText(hasAgent ? u"Select a file to edit"_s
                                         : u"Select an agent to edit files"_s);
    m_pane.showContent(hasAgent && c.hasFile());
    m_title->setText(c.title());
    m_title->setToolTip(c.title());
    m_subtitle->setText(c.subtitle());
    m_mode->setVisible(c.isHtml());
    m_mode->setSelectedIndex(c.mode() == FilePreviewMode::source ? kSourceIndex : kPreviewIndex);
    m_save->setBusy(c.isSaving());
    m_save->setEnabled(c.canSave());
    m_save->setToolTip(c.saveToolTip());
    m_errorLabel->setText(c.openError());

    // If one of the four conditions fails, for example no maker, the file falls through to the
    // error or the editor.
    const bool previewShown = c.isHtml() && c.mode() == FilePreviewMode::preview
                              && !c.previewPath().isEmpty() && m_makePreview;
    // The order is a ranking: loading hides the rest, and a preview hides an open error, which
    // shows once the mode is source.
    if (c.isLoading()) {
        m_body->setCurrentWidget(m_loadingPage);
    } else if (previewShown) {
        showPreview();
    } else if (!c.openError().isEmpty()) {
        m_body->setCurrentWidget(m_errorLabel);
    } else {
        m_body->setCurrentWidget(m_editor);
    }
    // Reads currentWidget, so it must follow the choice of page above.
    const bool partsShown = c.isLargeFile() && m_body->currentWidget() == m_editor;
    m_partRow->setVisible(partsShown);
    m_partNotice->setText(c.largeFileNoticeText());
    // Parts count from 0: of 3 parts, index 0 enables just Next, 1 both, and 2 just Previous,
    // because 2 + 1 < 3 is false.
    m_previousPart->setEnabled(c.partIndex() > 0);
    m_nextPart->setEnabled(c.partIndex() + 1 < c.partCount());
    m_editor->setReadOnly(c.isLargeFile());
    // setPlainText drops the cursor position and the undo history, so the text is replaced when it
    // differs and not on each changed signal. It sets off textChanged, but the flag is up by then
    // and a nested showState stops here.
    if (!m_fromEditor && m_editor->toPlainText() != c.text()) {
        m_editor->setPlainText(c.text());
    }
}

} // namespace tovrin::ui
