/*
 * Shows one skill file in an editor, with two nested stacks choosing what is visible. The outer
 * stack switches between a placeholder and the content; the inner one switches between a loading
 * ring and the editor. Typed text goes to the controller at once, saving runs as a task in
 * m_tasks, and every changed() leads to showState(), which derives the whole display from the
 * controller.
 */
#include "ui/panes/skill_panel.h"

#include "ui/widgets/busy_ring.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/progress_button.h"
#include "ui/widgets/theme_roles.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QStackedLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

constexpr int kMargin = 16;

} // namespace

SkillPanel::SkillPanel(AppPaths &paths, SkillPanelController::MessageFunction status,
                       SkillPanelController::MessageFunction error, QWidget *parent)
    : QWidget(parent)
    , m_controller(paths, std::move(status), std::move(error))
{
    m_stack = new QStackedLayout(this);
    m_placeholder = new QLabel;
    m_placeholder->setAlignment(Qt::AlignCenter);
    m_stack->addWidget(m_placeholder);

    m_content = new QWidget;
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSpacing(12);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    m_title = new ElidedLabel;
    m_title->setObjectName(u"skill.title"_s);
    m_title->setTextStyle(TextStyle{.pixelSize = 18, .weight = QFont::DemiBold});
    titleRow->addWidget(m_title, 1);
    m_save = new ProgressButton(PaneFonts::icon(u"save"_s, ThemeRole::primary), u"Save"_s);
    m_save->setObjectName(u"skill.save"_s);
    titleRow->addWidget(m_save);
    column->addLayout(titleRow);

    // The inner stack covers only the area below the title row, so the title and the save button
    // stay visible during loading. It has no parent until addLayout() adopts it.
    m_body = new QStackedLayout;
    m_loadingPage = new QWidget;
    auto *loadingLayout = new QVBoxLayout(m_loadingPage);
    m_loadingRing = new BusyRing(24);
    loadingLayout->addWidget(m_loadingRing, 0, Qt::AlignCenter);
    m_body->addWidget(m_loadingPage);
    m_editor = new QPlainTextEdit;
    m_editor->setObjectName(u"skill.editor"_s);
    m_editor->setFont(PaneFonts::monospace());
    m_editor->setPlaceholderText(u"Write skill markdown here..."_s);
    m_body->addWidget(m_editor);
    column->addLayout(m_body, 1);
    m_stack->addWidget(m_content);
    // setTabOrder() links only widgets of the same window, so it comes after the layouts have
    // given both a common parent.
    setTabOrder(m_save, m_editor);

    // This also fires when showState() fills the editor, which sends the same text back to the
    // controller. The comparison in showState() keeps that from going round in a loop.
    connect(m_editor, &QPlainTextEdit::textChanged, this,
            [this] { m_controller.setText(m_editor->toPlainText()); });
    // The button and the shortcut share this one action, so both give the task the same label.
    const auto startSave = [this] { m_tasks.start(u"Saving skill"_s, m_controller.save()); };
    connect(m_save, &QPushButton::clicked, this, startSave);
    auto *saveKey = new QShortcut(QKeySequence::Save, this);
    saveKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(saveKey, &QShortcut::activated, this, startSave);
    connect(&m_controller, &SkillPanelController::changed, this, &SkillPanel::showState);
    showState();
}

// Members are destroyed in reverse order, so m_tasks goes before m_controller, whose save() tasks
// it was given.
SkillPanel::~SkillPanel() = default;

void SkillPanel::setInputs(std::shared_ptr<Agent> agent, QString skillName,
                           std::shared_ptr<KeptEdits> keptEdits)
{
    m_controller.setInputs(std::move(agent), std::move(skillName), std::move(keptEdits));
}

void SkillPanel::showState()
{
    const bool hasAgent = m_controller.agent() != nullptr;
    // A name made only of spaces counts as no name and leads to the placeholder. A missing agent
    // takes precedence in the choice of its text.
    const bool hasName = !m_controller.loadedName().trimmed().isEmpty();
    m_placeholder->setText(hasAgent ? u"Select a skill file to edit"_s
                                    : u"Select an agent to edit skills"_s);
    m_stack->setCurrentWidget(hasAgent && hasName ? m_content
                                                  : static_cast<QWidget *>(m_placeholder));
    m_title->setText(m_controller.loadedName());
    m_save->setBusy(m_controller.isSaving());
    m_save->setEnabled(m_controller.canSave());
    m_body->setCurrentWidget(m_controller.isLoading() ? m_loadingPage
                                                      : static_cast<QWidget *>(m_editor));
    // setPlainText() resets the caret and the undo history, so it runs only when the controller's
    // text really differs, for instance after a different file was loaded.
    if (m_editor->toPlainText() != m_controller.text()) {
        m_editor->setPlainText(m_controller.text());
    }
}

} // namespace tovrin::ui
