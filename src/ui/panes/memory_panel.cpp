/*
 * Shows an agent's key-value and free-form memory in two editors, with save, refresh and clear
 * running as tasks in the panel's task scope. Typing goes into the controller through textChanged,
 * and the controller's changed signal runs showState, which refreshes the texts, buttons and
 * status line. The two editor cards stand side by side or stacked, decided again at each resize of
 * the pane's content by an event filter.
 */
#include "ui/panes/memory_panel.h"

#include "ui/widgets/button_style.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/pane_layout.h"
#include "ui/widgets/progress_button.h"
#include "ui/widgets/theme_roles.h"

#include <QBoxLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

// Both hints are placeholders: they show only while an editor is empty and are not part of
// toPlainText, so they never reach the controller as memory text.
const QString kKeyValueHint =
    u"{\n  \"repo_name\": \"quennel\",\n  \"preferred_summary_style\": \"concise\"\n}"_s;
const QString kFreeformHint =
    u"# Memory Notes\n\n- Pricing workflow updated\n- User prefers lower cognitive load"_s;

// The editor is returned without a parent; the layout of the card it is placed in by makeCard
// takes it over.
QPlainTextEdit *makeEditor(const QString &objectName, const QString &hint)
{
    auto *editor = new QPlainTextEdit;
    editor->setObjectName(objectName);
    editor->setFont(PaneFonts::monospace());
    editor->setPlaceholderText(hint);
    return editor;
}

// Puts text into an editor only when it differs, so the caret and undo history survive rebuilds.
void showText(QPlainTextEdit *editor, const QString &text)
{
    if (editor->toPlainText() != text) {
        // setPlainText emits textChanged, so the new text also passes through the controller's
        // setter by way of the constructor's connection.
        editor->setPlainText(text);
    }
}

} // namespace

// The order matters in places: the pane comes first because it supplies the layouts, and the cards
// are complete before the event filter is installed, since arrangeCards reads m_cards and the card
// titles.
MemoryPanel::MemoryPanel(AppPaths &paths, QWidget *parent)
    : QWidget(parent)
    , m_controller(paths)
{
    m_pane = PaneLayout::build(this, u"Select an agent to view memory"_s);
    QVBoxLayout *column = m_pane.column;
    QVBoxLayout *titles = m_pane.titles;
    m_title = new QLabel;
    m_title->setObjectName(u"memory.title"_s);
    m_title->setFont(TextStyle{.pixelSize = 18, .weight = QFont::DemiBold}.apply(font()));
    m_title->setWordWrap(true);
    titles->addWidget(m_title);
    auto *description =
        new QLabel(u"Edit structured values in memory/memory_key_value.json and freeform notes in "
                   "memory/memory_freeform.md."_s);
    description->setProperty("tovrinRole", u"secondary"_s);
    description->setWordWrap(true);
    titles->addWidget(description);
    m_refresh = new QPushButton(PaneFonts::icon(u"refresh"_s, ThemeRole::primary), u"Refresh"_s);
    m_refresh->setObjectName(u"memory.refresh"_s);
    m_clear = new QPushButton(PaneFonts::icon(u"delete"_s, ThemeRole::primary), u"Clear"_s);
    m_clear->setObjectName(u"memory.clear"_s);
    m_save = new ProgressButton(PaneFonts::icon(u"save"_s, ThemeRole::onPrimary), u"Save"_s);
    m_save->setObjectName(u"memory.save"_s);
    m_save->setDefault(true);
    ButtonStyle::apply(m_refresh, ButtonLook::outlined);
    ButtonStyle::apply(m_clear, ButtonLook::outlined);
    ButtonStyle::apply(m_save, ButtonLook::raised);
    // The cast gives the list a single element type, as Save is a ProgressButton and the other two
    // are plain buttons.
    for (QPushButton *button : {m_refresh, m_clear, static_cast<QPushButton *>(m_save)}) {
        m_pane.header->addWidget(button, 0, Qt::AlignTop);
    }

    // A widget rather than layout spacing, so that showState can hide the gap together with an
    // empty status line.
    m_statusGap = new QWidget;
    m_statusGap->setFixedHeight(10);
    column->addWidget(m_statusGap);
    m_status = new QLabel;
    m_status->setObjectName(u"memory.status"_s);
    m_status->setFont(TextStyle{.pixelSize = 12}.apply(font()));
    m_status->setWordWrap(true);
    column->addWidget(m_status);
    column->addSpacing(12);

    // Side by side while each card holds its title; in a narrower pane the row wraps and the
    // cards stand one above the other (arrangeCards).
    auto *cards = new QBoxLayout(QBoxLayout::LeftToRight);
    m_cards = cards;
    cards->setSpacing(12);
    m_keyValue = makeEditor(u"memory.key_value"_s, kKeyValueHint);
    m_freeform = makeEditor(u"memory.freeform"_s, kFreeformHint);
    cards->addWidget(makeCard(u"memory/memory_key_value.json"_s,
                              u"Flat JSON object for durable key-value memory."_s, m_keyValue),
                     1);
    cards->addWidget(makeCard(u"memory/memory_freeform.md"_s,
                              u"Append-friendly notes, context, and reminders."_s, m_freeform),
                     1);
    column->addLayout(cards, 1);
    // The filter sits on the content widget because arrangeCards works from that widget's width,
    // not the panel's.
    m_pane.content->installEventFilter(this);

    setTabOrder(m_refresh, m_clear);
    setTabOrder(m_clear, m_save);
    setTabOrder(m_save, m_keyValue);
    setTabOrder(m_keyValue, m_freeform);

    connect(m_keyValue, &QPlainTextEdit::textChanged, this,
            [this] { m_controller.setKeyValueText(m_keyValue->toPlainText()); });
    connect(m_freeform, &QPlainTextEdit::textChanged, this,
            [this] { m_controller.setFreeformText(m_freeform->toPlainText()); });
    // Kept as named lambdas because the button and the keyboard shortcuts share them. Clear has a
    // button only.
    const auto startSave = [this] { m_tasks.start(u"Saving memory"_s, m_controller.save()); };
    const auto startRefresh = [this] {
        m_tasks.start(u"Refreshing memory"_s, m_controller.refresh());
    };
    connect(m_save, &QPushButton::clicked, this, startSave);
    connect(m_refresh, &QPushButton::clicked, this, startRefresh);
    connect(m_clear, &QPushButton::clicked, this,
            [this] { m_tasks.start(u"Clearing memory"_s, m_controller.clear()); });
    const auto shortcut = [this](const QKeySequence &keys, const std::function<void()> &action) {
        auto *key = new QShortcut(keys, this);
        // The keys act only while the focus is in this panel or a child of it, so another pane in
        // the same window, such as InstructionsPanel, can bind Save too without the two becoming
        // ambiguous.
        key->setContext(Qt::WidgetWithChildrenShortcut);
        connect(key, &QShortcut::activated, this, action);
    };
    shortcut(QKeySequence::Save, startSave);
    shortcut(QKeySequence(Qt::Key_F5), startRefresh);
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_R), startRefresh);
    connect(&m_controller, &MemoryPanelController::changed, this, &MemoryPanel::showState);
    // Sets the first state by hand, as no changed signal has reached the panel yet.
    showState();
}

MemoryPanel::~MemoryPanel() = default;

// By the time the resize event arrives the widget already has its new width, so arrangeCards can
// read it directly. The event is only observed and still goes on to the content widget.
bool MemoryPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_pane.content && event->type() == QEvent::Resize) {
        arrangeCards();
    }
    return QWidget::eventFilter(watched, event);
}

// Each card gets half of what is left after 16 pixels on either side and the spacing of 12. With a
// widest title of 230, a card needs 230 + 24 = 254: a content width of 700 gives (700 - 32 - 12) /
// 2 = 328, so the cards stand side by side, while 500 gives 228 and they stack. The 2 * 12 matches
// the side margins set in makeCard, so change both together.
void MemoryPanel::arrangeCards()
{
    int widestTitle = 0;
    for (const QLabel *title : std::as_const(m_cardTitles)) {
        widestTitle = std::max(widestTitle, title->sizeHint().width());
    }
    const int cardWidth = (m_pane.content->width() - 2 * 16 - m_cards->spacing()) / 2;
    const bool sideBySide = cardWidth >= widestTitle + 2 * 12;
    m_cards->setDirection(sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

// Also records the title label in m_cardTitles, from which arrangeCards takes the width a card
// needs. The title does not wrap, so its size hint is the full line; the description wraps and is
// not counted.
QWidget *MemoryPanel::makeCard(const QString &title, const QString &description,
                               QPlainTextEdit *editor)
{
    auto *card = new QFrame;
    card->setObjectName(u"memory.card"_s);
    // The dot in the object name must be escaped, or the selector would read it as the start of a
    // class name. Selecting by name also keeps the border off the labels and the editor inside,
    // which are QFrames as well.
    card->setStyleSheet(u"QFrame#memory\\.card { border: 1px solid palette(mid); "
                        "border-radius: 10px; }"_s);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(0);
    auto *titleLabel = new QLabel(title);
    titleLabel->setFont(TextStyle{.pixelSize = 14, .weight = QFont::DemiBold}.apply(font()));
    column->addWidget(titleLabel);
    m_cardTitles.append(titleLabel);
    column->addSpacing(4);
    auto *descriptionLabel = new QLabel(description);
    descriptionLabel->setProperty("tovrinRole", u"secondary"_s);
    descriptionLabel->setWordWrap(true);
    column->addWidget(descriptionLabel);
    column->addSpacing(10);
    column->addWidget(editor, 1);
    return card;
}

// Only passes the inputs on; the view changes when the controller emits changed.
void MemoryPanel::setInputs(std::shared_ptr<Agent> agent, std::shared_ptr<KeptEdits> keptEdits)
{
    m_controller.setInputs(std::move(agent), std::move(keptEdits));
}

// Without an agent only the page is switched, and the hidden widgets keep their last values until
// the next agent is shown.
void MemoryPanel::showState()
{
    const std::shared_ptr<Agent> &agent = m_controller.agent();
    m_pane.showContent(agent != nullptr);
    if (!agent) {
        return;
    }
    m_title->setText(u"Memory for "_s + agent->name);
    m_refresh->setEnabled(m_controller.canRefresh());
    m_clear->setEnabled(m_controller.canClear());
    m_save->setBusy(m_controller.isSaving());
    m_save->setEnabled(m_controller.canSave());
    const QString &status = m_controller.statusText();
    m_status->setText(status);
    // An empty status gives up its own line and the gap above it, so the cards move up.
    m_status->setVisible(!status.isEmpty());
    m_statusGap->setVisible(!status.isEmpty());
    setLabelRole(m_status, m_controller.statusIsError() ? ThemeRole::error : ThemeRole::onSurface);
    showText(m_keyValue, m_controller.keyValueText());
    showText(m_freeform, m_controller.freeformText());
}

} // namespace tovrin::ui
