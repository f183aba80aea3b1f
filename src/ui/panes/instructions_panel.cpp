/*
 * Builds the form for one agent's alias, profile text and two switches, and keeps it in step with
 * a controller in both directions. Edits travel from the widgets into the controller through
 * signal connections, and the controller's changed signal runs showState, which copies its state
 * back into the widgets. Both the Save button and the save shortcut end in startSave, which hands
 * the controller's save to the task scope. Without an agent the stack shows a placeholder instead
 * of the form.
 */
#include "ui/panes/instructions_panel.h"

#include "ui/widgets/elided_label.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/pane_layout.h"
#include "ui/widgets/progress_button.h"
#include "ui/widgets/theme_roles.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QStackedLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

constexpr int kMargin = 16;
constexpr int kAliasWidth = 260;

} // namespace

// Most widgets here are created without a parent. They get one, and with it an owner, when their
// layout is attached to a widget, so a widget left out of the layouts would neither appear nor be
// deleted with the panel.
InstructionsPanel::InstructionsPanel(InstructionsPanelController::SaveFunction save,
                                     InstructionsPanelController::MessageFunction status,
                                     InstructionsPanelController::MessageFunction error,
                                     QWidget *parent)
    : QWidget(parent)
    , m_controller(std::move(save), std::move(status), std::move(error))
{
    m_stack = new QStackedLayout(this);
    m_placeholder = new QLabel(u"Select an agent to view its profile"_s);
    m_placeholder->setAlignment(Qt::AlignCenter);
    m_stack->addWidget(m_placeholder);

    m_content = new QWidget;
    auto *outer = new QVBoxLayout(m_content);
    // The outer layout has no margins so that the line at the bottom runs across the full width,
    // while the inner column keeps kMargin on each side of the fields.
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *column = new QVBoxLayout;
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSpacing(0);
    outer->addLayout(column, 1);
    auto *bottomLine = new QFrame;
    bottomLine->setFrameShape(QFrame::HLine);
    outer->addWidget(bottomLine);

    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(12);
    m_title = new ElidedLabel;
    m_title->setObjectName(u"instructions.title"_s);
    m_title->setTextStyle(TextStyle{.pixelSize = 18, .weight = QFont::DemiBold});
    titleRow->addWidget(m_title, 1);
    m_save = new ProgressButton(PaneFonts::icon(u"save"_s, ThemeRole::primary), u"Save"_s);
    m_save->setObjectName(u"instructions.save"_s);
    titleRow->addWidget(m_save);
    column->addLayout(titleRow);
    column->addSpacing(16);

    // The check box goes below the alias field where both do not fit on one line.
    auto *aliasRow = new LeadAndButtonsRow(LeadAndButtonsRow::LeadWidth::preferred);
    aliasRow->setSpacing(16);
    auto *aliasColumn = new QVBoxLayout;
    aliasColumn->setSpacing(2);
    auto *aliasLabel = new QLabel(u"Alias"_s);
    aliasLabel->setProperty("tovrinRole", u"secondary"_s);
    aliasColumn->addWidget(aliasLabel);
    m_alias = new QLineEdit;
    m_alias->setObjectName(u"instructions.alias"_s);
    m_alias->setFixedWidth(kAliasWidth);
    // Lets accessibility tools relate the label to the field. The text has no ampersand, so no
    // mnemonic key comes with it.
    aliasLabel->setBuddy(m_alias);
    aliasColumn->addWidget(m_alias);
    aliasRow->addLayout(aliasColumn);
    m_acceptsWork = new QCheckBox(u"Accept incoming Work from other agents"_s);
    aliasRow->addWidget(m_acceptsWork, 0, Qt::AlignBottom);
    aliasRow->addStretch(1);
    column->addLayout(aliasRow);
    column->addSpacing(8);

    m_companion = new QCheckBox(u"Expose Run Console to TovrinAI Brisko"_s);
    column->addWidget(m_companion);
    m_companionNote = new QLabel(u"Read-only remote visibility for this agent."_s);
    m_companionNote->setProperty("tovrinRole", u"secondary"_s);
    // Lined up with the checkbox's text.
    m_companionNote->setContentsMargins(24, 0, 0, 0);
    column->addWidget(m_companionNote);
    column->addSpacing(12);

    m_profile = new QPlainTextEdit;
    m_profile->setObjectName(u"instructions.profile"_s);
    m_profile->setPlaceholderText(u"Enter agent profile here..."_s);
    // Tab leaves the editor instead of typing a tab character. Otherwise keyboard users could not
    // get from the profile on to Save with it.
    m_profile->setTabChangesFocus(true);
    column->addWidget(m_profile, 1);
    m_stack->addWidget(m_content);

    // Save stands at the top beside the title but comes last in the tab order, after the fields it
    // saves. A new field needs its own link in this chain.
    setTabOrder(m_alias, m_acceptsWork);
    setTabOrder(m_acceptsWork, m_companion);
    setTabOrder(m_companion, m_profile);
    setTabOrder(m_profile, m_save);

    // textEdited fires for typing but not for setText, so the alias that showState writes does not
    // come back to the controller as an edit. toggled and textChanged below also fire on changes
    // made by code.
    connect(m_alias, &QLineEdit::textEdited, &m_controller,
            &InstructionsPanelController::setAliasText);
    connect(m_acceptsWork, &QCheckBox::toggled, &m_controller,
            &InstructionsPanelController::setAcceptsIncomingWork);
    connect(m_companion, &QCheckBox::toggled, &m_controller,
            &InstructionsPanelController::setBriskoAccessEnabled);
    // textChanged carries no text, so the whole document is read again on each change.
    connect(m_profile, &QPlainTextEdit::textChanged, this,
            [this] { m_controller.setProfileText(m_profile->toPlainText()); });
    connect(m_save, &QPushButton::clicked, this, &InstructionsPanel::startSave);
    auto *saveKey = new QShortcut(QKeySequence::Save, this);
    saveKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(saveKey, &QShortcut::activated, this, &InstructionsPanel::startSave);
    // Connected after the widgets exist, because showState uses them without null checks.
    connect(&m_controller, &InstructionsPanelController::changed, this,
            &InstructionsPanel::showState);
    showState();
}

InstructionsPanel::~InstructionsPanel() = default;

// Nothing here redraws the form: the widgets follow once the controller emits changed.
void InstructionsPanel::setInputs(std::shared_ptr<Agent> agent,
                                  std::shared_ptr<KeptEdits> keptEdits)
{
    m_controller.setInputs(std::move(agent), std::move(keptEdits));
}

void InstructionsPanel::startSave()
{
    m_tasks.start(u"Saving agent profile"_s, m_controller.save());
}

// Picks the page first and stops there without an agent, since the title reads the agent's name.
void InstructionsPanel::showState()
{
    const std::shared_ptr<Agent> &agent = m_controller.agent();
    m_stack->setCurrentWidget(agent ? m_content : static_cast<QWidget *>(m_placeholder));
    if (!agent) {
        return;
    }
    m_title->setText(u"Agent Profile for "_s + agent->name);
    m_save->setBusy(m_controller.isSaving());
    m_save->setEnabled(m_controller.canSave());
    // Only differing values are written back, so the caret and undo history of a field survive.
    if (m_alias->text() != m_controller.aliasText()) {
        m_alias->setText(m_controller.aliasText());
    }
    // After typing "abc" the controller holds "abc" too, so the comparison finds no difference and
    // the caret stays put. setPlainText would move it to the start and clear the undo history.
    if (m_profile->toPlainText() != m_controller.profileText()) {
        m_profile->setPlainText(m_controller.profileText());
    }
    // No comparison is needed here: setChecked emits toggled only when the state really changes.
    m_acceptsWork->setChecked(m_controller.acceptsIncomingWork());
    m_companion->setChecked(m_controller.briskoAccessEnabled());
}

} // namespace tovrin::ui
