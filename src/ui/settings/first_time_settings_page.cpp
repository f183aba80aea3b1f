/*
 * Covers a parent widget with the setup page and hands the outcome to a coroutine that awaits it.
 * User input goes to the controller, whose changed signal runs showState(), which rewrites the
 * widgets from the controller's state. Buttons that start asynchronous work pass its task through
 * start(). Colours are kept apart: restyle() sets the theme's colours, and restyleMessages()
 * follows the error marks that showState() leaves on the message labels. When the controller
 * closes, the page hides and deletes itself, while a shared outcome record carries the result to
 * the awaiting coroutine.
 */
#include "ui/settings/first_time_settings_page.h"

#include "services/config/app_config_service.h"
#include "services/config/app_paths.h"
#include "ui/widgets/busy_ring.h"
#include "ui/widgets/button_style.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/pill.h"
#include "ui/widgets/theme_roles.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <coroutine>
#include <memory>
#include <utility>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace rules = first_time_setup;

namespace {

// The dynamic property under which lookedButton() stores a button's look, and by which restyle()
// later tells the buttons it has to style.
constexpr auto kButtonLook = "tovrinButtonLook";

QString colorCss(const QColor &color)
{
    return u"color: "_s + cssRgba(color) + u";"_s;
}

QLabel *wrappedLabel(const QString &text = {}, const QString &objectName = {})
{
    auto *label = new QLabel(text);
    label->setWordWrap(true);
    label->setObjectName(objectName);
    return label;
}

// The look is just recorded here as an int; the button gets its styling when restyle() next walks
// the page. The button has no parent until a layout places it.
QPushButton *lookedButton(const QString &text, ButtonLook look, const QString &objectName)
{
    auto *button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setProperty(kButtonLook, int(look));
    // Push buttons inside a QDialog are auto-default, so a focused one would claim the Enter key.
    // Turning that off leaves Enter to the page's save action.
    button->setAutoDefault(false);
    return button;
}

// A card of the page: a mark (filled check when done, empty circle otherwise), the title, the
// badge, then the card's own rows.
struct SetupCard
{
    QFrame *frame = nullptr;
    QLabel *mark = nullptr;
    Pill *badge = nullptr;
    QVBoxLayout *body = nullptr;
};

// Builds the frame without a parent, so the caller has to put it in a layout. The mark stays blank
// until markCard() runs, and the body is an empty layout for the caller's rows.
SetupCard buildSectionCard(const QString &title, const QString &badge, const QString &objectName)
{
    SetupCard card;
    card.frame = new QFrame;
    card.frame->setObjectName(objectName);
    card.frame->setProperty("tovrinRole", u"card"_s);
    auto *layout = new QVBoxLayout(card.frame);
    layout->setContentsMargins(18, 16, 18, 16);
    layout->setSpacing(10);
    auto *header = new QHBoxLayout;
    header->setSpacing(10);
    card.mark = new QLabel;
    // Matches the 22 pixel icon that markCard() shows, so the title does not shift when the mark
    // changes or is still blank.
    card.mark->setFixedSize(22, 22);
    auto *name = new QLabel(title);
    name->setFont(TextStyle{.pixelSize = 16, .weight = QFont::DemiBold}.apply(name->font()));
    card.badge = new Pill(badge, ThemeRole::onSurfaceVariant);
    header->addWidget(card.mark);
    header->addWidget(name, 1);
    header->addWidget(card.badge);
    layout->addLayout(header);
    card.body = new QVBoxLayout;
    card.body->setSpacing(8);
    layout->addLayout(card.body);
    return card;
}

// Runs on each showState(), so it sets both outcomes in full: a card that falls back from done to
// not done loses the check, the green tone and the bold badge again.
void markCard(QLabel *mark, Pill *badge, const QString &badgeText, bool done)
{
    const ThemeRole role = done ? ThemeRole::green : ThemeRole::onSurfaceVariant;
    PaneFonts::showIcon(mark, done ? u"check_circle"_s : u"radio_button_unchecked"_s, role, 22);
    badge->setText(badgeText);
    badge->setTone(done ? ThemeRole::green : ThemeRole::onSurfaceVariant);
    QFont font = badge->font();
    font.setBold(done);
    badge->setFont(font);
}

// Fills a choice with items (text, id) unless it holds them already, and shows current.
void fillChoice(QComboBox *choice, const QStringList &ids, const QStringList &labels,
                const QString &current)
{
    // Clearing, refilling and selecting all move the current index; with the signals blocked, no
    // listener can take that for a choice by the user.
    const QSignalBlocker blocker(choice);
    QStringList held;
    for (int i = 0; i < choice->count(); ++i) {
        held.append(choice->itemData(i).toString());
    }
    // The items are rebuilt only when the ids or their order differ, so repeated calls leave the
    // list alone. Labels are not compared: a new label for an unchanged id list does not appear.
    if (held != ids) {
        choice->clear();
        for (qsizetype i = 0; i < ids.size(); ++i) {
            // A label list shorter than the ids is allowed; the missing labels fall back to the id
            // itself.
            choice->addItem(labels.value(i, ids[i]), ids[i]);
        }
    }
    // An id that is not in the list gives -1, which leaves the choice without a selection. With
    // ids {a, b}, "b" selects index 1 and "c" selects nothing.
    choice->setCurrentIndex(int(ids.indexOf(current)));
}

QLineEdit *secretField()
{
    auto *field = new QLineEdit;
    field->setEchoMode(QLineEdit::Password);
    // Asks input methods to treat the text as hidden and sensitive, and not to predict or
    // capitalise it, since a changed letter would spoil a key.
    field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText
                               | Qt::ImhNoAutoUppercase);
    // "•" as the mask on every platform.
    field->setStyleSheet(u"lineedit-password-character: 8226;"_s);
    return field;
}

// How the page ended, shared between its closed signal and the coroutine awaiting it. The
// coroutine resumes from the event loop, never inside the signal: the page may be going then.
struct PageOutcome
{
    // Set before any resumption, so a page that closes before it is awaited is seen by
    // await_ready() and the coroutine does not suspend at all.
    bool done = false;
    bool result = false;
    // Null until the coroutine suspends. The closed handler swaps it for null as it takes it, so
    // the handle is resumed at most once.
    std::coroutine_handle<> waiting;
};

// Shares ownership of the outcome, so the result stays readable after the page is deleted. Nothing
// is locked, so the signal and the awaiting coroutine must run on the same thread.
struct PageOutcomeAwaiter
{
    std::shared_ptr<PageOutcome> outcome;

    bool await_ready() const noexcept { return outcome->done; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { outcome->waiting = handle; }
    bool await_resume() const { return outcome->result; }
};

} // namespace

// Creates the widgets first, connects them next, and calls restyle() and showState() last, because
// those two use most of the member pointers. A new widget that either of them touches must be
// created before that point.
FirstTimeSettingsPage::FirstTimeSettingsPage(FirstTimeSetupPageController::Services services,
                                             FirstTimeSetupPageController::TraceSink trace,
                                             QWidget *parent)
    : QWidget(parent)
    , m_controller(std::move(services), std::move(trace))
{
    setObjectName(u"setup.page"_s);
    setAttribute(Qt::WA_StyledBackground);
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(28, 18, 28, 18);
    page->setSpacing(10);

    // The page's own header.
    auto *header = new QHBoxLayout;
    m_title = new QLabel(u"First-Time Setup"_s);
    m_title->setObjectName(u"setup.title"_s);
    m_title->setFont(TextStyle{.pixelSize = 22, .weight = QFont::DemiBold}.apply(m_title->font()));
    m_close = new QToolButton;
    m_close->setObjectName(u"setup.close"_s);
    m_close->setToolTip(u"Close"_s);
    m_close->setAutoRaise(true);
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setIcon(PaneFonts::icon(u"close"_s, ThemeRole::onSurfaceVariant));
    header->addWidget(m_title, 1);
    header->addWidget(m_close);
    page->addLayout(header);
    m_step = new QLabel(u"Step 1 of 1: Model setup"_s);
    page->addWidget(m_step);
    m_loadingBar = new QProgressBar;
    m_loadingBar->setObjectName(u"setup.loading"_s);
    // An empty range turns the bar into a moving busy indicator, as the loading has no measurable
    // progress.
    m_loadingBar->setRange(0, 0);
    m_loadingBar->setTextVisible(false);
    m_loadingBar->setFixedHeight(4);
    page->addWidget(m_loadingBar);

    // The scrolling body.
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *bodyWidget = new QWidget;
    bodyWidget->setObjectName(u"setup.body"_s);
    auto *body = new QVBoxLayout(bodyWidget);
    body->setContentsMargins(0, 8, 8, 8);
    body->setSpacing(14);
    m_heading = new QLabel(u"Finish model setup"_s);
    m_heading->setFont(
        TextStyle{.pixelSize = 18, .weight = QFont::DemiBold}.apply(m_heading->font()));
    m_intro = wrappedLabel(
        u"Choose local Ollama or a remote provider with your own API key for new runs."_s);
    body->addWidget(m_heading);
    body->addWidget(m_intro);

    // Card 1: the provider.
    const SetupCard providerCard =
        buildSectionCard(u"1. Provider"_s, u"Required"_s, u"setup.providerCard"_s);
    m_providerCard = providerCard.frame;
    m_providerMark = providerCard.mark;
    m_providerBadge = providerCard.badge;
    auto *providerLabel = new QLabel(u"Provider"_s);
    m_provider = new QComboBox;
    m_provider->setObjectName(u"setup.provider"_s);
    providerLabel->setBuddy(m_provider);
    m_providerNote = wrappedLabel({}, u"setup.providerNote"_s);
    m_apiKeyLabel = new QLabel;
    m_apiKey = secretField();
    m_apiKey->setObjectName(u"setup.apiKey"_s);
    m_apiKeyLabel->setBuddy(m_apiKey);
    // Groups the model label, choice, refresh button and message in one widget, so showState() can
    // show or hide them together. The zero margins keep them aligned with the card's other rows.
    m_openAiRow = new QWidget;
    auto *openAi = new QVBoxLayout(m_openAiRow);
    openAi->setContentsMargins(0, 0, 0, 0);
    openAi->setSpacing(8);
    auto *openAiLabel = new QLabel(u"OpenAI Model Used"_s);
    m_openAiModel = new QComboBox;
    m_openAiModel->setObjectName(u"setup.openAiModel"_s);
    openAiLabel->setBuddy(m_openAiModel);
    m_checkingModels = new BusyRing(16);
    auto *openAiChoice = new QHBoxLayout;
    openAiChoice->addWidget(m_openAiModel, 1);
    openAiChoice->addWidget(m_checkingModels);
    m_refreshModels =
        lookedButton(u"Refresh OpenAI models"_s, ButtonLook::text, u"setup.refreshModels"_s);
    m_modelMessage = wrappedLabel({}, u"setup.modelMessage"_s);
    openAi->addWidget(openAiLabel);
    openAi->addLayout(openAiChoice);
    openAi->addWidget(m_refreshModels, 0, Qt::AlignLeft);
    openAi->addWidget(m_modelMessage);
    m_remoteModelLabel = new QLabel;
    m_remoteModel = new QLineEdit;
    m_remoteModel->setObjectName(u"setup.remoteModel"_s);
    m_remoteModelLabel->setBuddy(m_remoteModel);
    // The order of this list is the order on the card, from top to bottom. The casts give the
    // braced list a single element type; without them the mixed widget classes would not compile.
    for (QWidget *row :
         {static_cast<QWidget *>(providerLabel), static_cast<QWidget *>(m_provider),
          static_cast<QWidget *>(m_providerNote), static_cast<QWidget *>(m_apiKeyLabel),
          static_cast<QWidget *>(m_apiKey), static_cast<QWidget *>(m_openAiRow),
          static_cast<QWidget *>(m_remoteModelLabel), static_cast<QWidget *>(m_remoteModel)}) {
        providerCard.body->addWidget(row);
    }
    body->addWidget(m_providerCard);

    // Card 2: the local runtime's installation.
    const SetupCard installCard =
        buildSectionCard(u"2. Ollama Installation"_s, {}, u"setup.installationCard"_s);
    m_installCard = installCard.frame;
    m_installMark = installCard.mark;
    m_installBadge = installCard.badge;
    m_installHeadline = wrappedLabel();
    m_installLine = wrappedLabel({}, u"setup.installationLine"_s);
    m_installDetail = wrappedLabel({}, u"setup.installationDetail"_s);
    m_install = lookedButton(u"Install Ollama"_s, ButtonLook::raised, u"setup.install"_s);
    m_manualInstall =
        lookedButton(u"Manual Install"_s, ButtonLook::outlined, u"setup.manualInstall"_s);
    m_retryInstall = lookedButton(u"Retry Check"_s, ButtonLook::text, u"setup.retryInstall"_s);
    auto *installButtons = new QHBoxLayout;
    installButtons->addWidget(m_install);
    installButtons->addWidget(m_manualInstall);
    installButtons->addWidget(m_retryInstall);
    installButtons->addStretch(1);
    installCard.body->addWidget(m_installHeadline);
    installCard.body->addWidget(m_installLine);
    installCard.body->addWidget(m_installDetail);
    installCard.body->addLayout(installButtons);
    body->addWidget(m_installCard);

    // Card 3: the default local model.
    const SetupCard modelCard =
        buildSectionCard(u"3. Default Ollama Model"_s, {}, u"setup.modelCard"_s);
    m_modelCard = modelCard.frame;
    m_modelMark = modelCard.mark;
    m_modelBadge = modelCard.badge;
    // The card owns the effect. showState() casts it back to QGraphicsOpacityEffect without a
    // check, so no other kind of effect may be set on this card.
    m_modelCard->setGraphicsEffect(new QGraphicsOpacityEffect(m_modelCard));
    auto *localLabel = new QLabel(u"Default Model"_s);
    m_localModel = new QComboBox;
    m_localModel->setObjectName(u"setup.localModel"_s);
    localLabel->setBuddy(m_localModel);
    m_supportedModels = wrappedLabel(rules::supportedModelsLine());
    m_modelDetail = wrappedLabel({}, u"setup.modelDetail"_s);
    m_download = lookedButton({}, ButtonLook::raised, u"setup.download"_s);
    m_retryModel = lookedButton(u"Retry Check"_s, ButtonLook::text, u"setup.retryModel"_s);
    auto *modelButtons = new QHBoxLayout;
    modelButtons->addWidget(m_download);
    modelButtons->addWidget(m_retryModel);
    modelButtons->addStretch(1);
    modelCard.body->addWidget(localLabel);
    modelCard.body->addWidget(m_localModel);
    modelCard.body->addWidget(m_supportedModels);
    modelCard.body->addWidget(m_modelDetail);
    modelCard.body->addLayout(modelButtons);
    body->addWidget(m_modelCard);

    m_agentsRootLine = wrappedLabel({}, u"setup.agentsRoot"_s);
    m_configPathLine = wrappedLabel({}, u"setup.configPath"_s);
    body->addWidget(m_agentsRootLine);
    body->addWidget(m_configPathLine);
    body->addStretch(1);
    scroll->setWidget(bodyWidget);
    page->addWidget(scroll, 1);

    m_status = wrappedLabel({}, u"setup.status"_s);
    // It may carry an address to open by hand.
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    page->addWidget(m_status);
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    m_cancel = lookedButton(u"Cancel"_s, ButtonLook::text, u"setup.cancel"_s);
    m_save = lookedButton(u"Save and Continue"_s, ButtonLook::raised, u"setup.save"_s);
    m_save->setIcon(PaneFonts::icon(u"check"_s, ThemeRole::onPrimary));
    m_save->setDefault(true);
    actions->addWidget(m_cancel);
    actions->addWidget(m_save);
    page->addLayout(actions);

    // The supported models are filled in here without a selection. When showState() passes the
    // same ids again, fillChoice() just moves the selection.
    fillChoice(m_localModel, rules::supportedLocalModels(), rules::supportedLocalModels(), {});

    FirstTimeSetupPageController *controller = &m_controller;
    connect(m_close, &QToolButton::clicked, controller, &FirstTimeSetupPageController::cancel);
    connect(m_cancel, &QPushButton::clicked, controller, &FirstTimeSetupPageController::cancel);
    // activated is sent for choices by the user and not for setCurrentIndex(), so showState() can
    // select an item without calling back into the controller. The id travels in the item data;
    // the visible label is not used.
    connect(m_provider, &QComboBox::activated, this, [this](int index) {
        m_controller.changeProvider(m_provider->itemData(index).toString());
    });
    // textEdited, unlike textChanged, is not sent for setText(), so writing the state back into
    // the field does not return to the controller as typing.
    connect(m_apiKey, &QLineEdit::textEdited, controller,
            &FirstTimeSetupPageController::setApiKeyText);
    connect(m_openAiModel, &QComboBox::activated, this, [this](int index) {
        m_controller.chooseOpenAiModel(m_openAiModel->itemData(index).toString());
    });
    connect(m_remoteModel, &QLineEdit::textEdited, controller,
            &FirstTimeSetupPageController::setRemoteModelText);
    connect(m_localModel, &QComboBox::activated, this, [this](int index) {
        m_controller.chooseLocalModel(m_localModel->itemData(index).toString());
    });
    connect(m_refreshModels, &QPushButton::clicked, this,
            [this] { start(u"Checking OpenAI models"_s, m_controller.refreshOpenAiModels()); });
    connect(m_install, &QPushButton::clicked, this,
            [this] { start(u"Opening the install page"_s, m_controller.openInstallPage()); });
    connect(m_manualInstall, &QPushButton::clicked, this,
            [this] { start(u"Opening the install page"_s, m_controller.openManualInstall()); });
    // Both cards offer the same check, because one runtime status feeds the installation card as
    // well as the model card.
    const auto retry = [this] {
        start(u"Checking the local runtime"_s, m_controller.refreshRuntimeStatus());
    };
    connect(m_retryInstall, &QPushButton::clicked, this, retry);
    connect(m_retryModel, &QPushButton::clicked, this, retry);
    connect(m_download, &QPushButton::clicked, this, [this] {
        start(u"Preparing the default model"_s, m_controller.downloadSelectedModel());
    });
    // A disabled button cannot be clicked, but the Enter shortcuts below call this too and know
    // nothing of the button. The test keeps them from saving while setup is incomplete or busy.
    const auto save = [this] {
        if (m_save->isEnabled()) {
            start(u"Saving startup settings"_s, m_controller.saveAndContinue());
        }
    };
    connect(m_save, &QPushButton::clicked, this, save);
    // Qt reports the main Return key and the keypad's Enter as different keys, so each needs a
    // shortcut. The context limits them to focus inside the page, leaving Enter alone elsewhere in
    // the window.
    for (const int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
        auto *shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, save);
    }
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    // Escape follows the same rule as the visibility of the close button: when the controller does
    // not offer closing, the key has no effect.
    connect(escape, &QShortcut::activated, controller, [controller] {
        if (controller->offersCloseControl()) {
            controller->cancel();
        }
    });
    connect(controller, &FirstTimeSetupPageController::changed, this,
            &FirstTimeSettingsPage::showState);
    // The page disappears at once but is deleted later, from the event loop. The signal comes from
    // the controller, a member of this page, so deleting the page here would destroy the sender in
    // the middle of its own call.
    connect(controller, &FirstTimeSetupPageController::closed, this, [this] {
        hide();
        deleteLater();
    });

    // The page sits in no layout of its parent, so it takes the parent's full area now and follows
    // later resizes through eventFilter().
    if (parent) {
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
    restyle();
    showState();
}

FirstTimeSettingsPage::~FirstTimeSettingsPage()
{
    // Going with the window counts as closing without a save; the page shows nothing any more.
    disconnect(&m_controller, nullptr, this, nullptr);
    // Runs in the destructor's body, while the controller member is still whole. Listeners other
    // than the page, such as the one in showFirstTimeSettingsPage(), can therefore still read
    // result() if closed is sent now.
    m_controller.close(false);
}

// A child added to a visible parent stays hidden until shown, and raise() puts it above its
// siblings. The controller opens last, so the changes it announces reach a page that is already in
// place.
void FirstTimeSettingsPage::present()
{
    show();
    raise();
    // Keys reach the page's shortcuts (Enter, Esc) from the start.
    setFocus(Qt::OtherFocusReason);
    m_controller.open();
}

// QCoro tasks start eagerly, so the work has already run to its first suspension by the time it is
// passed in here with its description.
void FirstTimeSettingsPage::start(const QString &what, QCoro::Task<> task)
{
    m_tasks.start(what, std::move(task));
}

// Rewrites the page from the state and may be called at any time after construction. Two members
// carry memory between calls: m_shownCheckingModels, to notice when a model check begins or ends,
// and m_refocusAfterCheck, to return the focus it moved.
void FirstTimeSettingsPage::showState()
{
    const FirstTimeSetupPageState &state = m_controller.state();
    const bool idle = rules::idle(state);
    const bool remote = rules::isRemoteProvider(state);
    const QString displayName = rules::providerDisplayName(state.provider);

    m_close->setVisible(m_controller.offersCloseControl());
    m_loadingBar->setVisible(state.loading);

    QStringList labels;
    const QStringList providers = rules::enabledProviders(state);
    for (const QString &provider : providers) {
        labels.append(rules::providerChoiceLabel(provider));
    }
    fillChoice(m_provider, providers, labels, state.provider);
    m_provider->setEnabled(idle);
    // The provider's mark uses the rule that also gates Save. It can be checked while Save is
    // still disabled, because loading and saving block the button but not the mark.
    markCard(m_providerMark, m_providerBadge, u"Required"_s, rules::canFinishSetup(state));
    m_providerNote->setText(rules::providerNote(state));

    m_apiKeyLabel->setVisible(remote);
    m_apiKey->setVisible(remote);
    m_apiKeyLabel->setText(displayName + u" API Key"_s);
    m_apiKey->setPlaceholderText(rules::apiKeyHint(state.provider));
    // setText() moves the caret to the end, so it is skipped when the text already matches, as it
    // does while the user types. The isShown() test leaves the field untouched while the
    // controller is not open.
    if (m_apiKey->text() != state.openAiApiKey && m_controller.isShown()) {
        m_apiKey->setText(state.openAiApiKey);
    }

    const bool openAi = state.provider == u"openai"_s;
    const bool modelBusy = state.saving || state.loading || state.checkingOpenAiModels;
    m_openAiRow->setVisible(openAi);
    // Trimming lets a name with stray spaces find its item: " m1 " selects "m1". A name that is
    // not in the list leaves the choice without a selection.
    fillChoice(m_openAiModel, state.openAiModels, state.openAiModels, state.openAiModel.trimmed());
    m_openAiModel->setEnabled(!modelBusy && !state.openAiModels.isEmpty());
    m_checkingModels->setVisible(state.checkingOpenAiModels);
    // Disabling the focused button or model choice would hand the focus on to "Cancel", where a
    // key press would end the setup while the check runs; the key field holds it meanwhile, and
    // the model choice takes it once the check is done. A check started by typing the key
    // leaves the focus where the user is.
    if (state.checkingOpenAiModels && !m_shownCheckingModels
        && (m_refreshModels->hasFocus() || m_openAiModel->hasFocus())) {
        m_apiKey->setFocus(Qt::OtherFocusReason);
        // Remembers that the focus was moved on the user's behalf, so the end of this function can
        // move it on when the check finishes.
        m_refocusAfterCheck = true;
    }
    // Comes after the focus test above, because disabling the button while it has the focus would
    // already have passed the focus on. A blank key also disables it.
    m_refreshModels->setEnabled(!modelBusy && !state.openAiApiKey.trimmed().isEmpty());
    m_modelMessage->setText(state.openAiModelMessage);
    m_modelMessage->setVisible(!state.openAiModelMessage.trimmed().isEmpty());
    // The wording decides the colour: a message that starts with "Failed" is marked as an error,
    // and restyleMessages() reads the mark at the end.
    m_modelMessage->setProperty("tovrinError", state.openAiModelMessage.startsWith(u"Failed"_s));

    // Remote providers other than "openai" get a free text field in place of the model list.
    m_remoteModelLabel->setVisible(remote && !openAi);
    m_remoteModel->setVisible(remote && !openAi);
    m_remoteModelLabel->setText(displayName + u" Model Used"_s);
    m_remoteModel->setPlaceholderText(rules::defaultRemoteModel(state.provider));
    // This field and the OpenAI choice both show openAiModel from the state. As with the key,
    // equal text is left alone to keep the caret where it is.
    if (m_remoteModel->text() != state.openAiModel && m_controller.isShown()) {
        m_remoteModel->setText(state.openAiModel);
    }

    // The two local cards are hidden for other providers, yet still updated below, so they are
    // current as soon as a local provider is selected.
    const bool local = rules::usesLocalProvider(state);
    m_installCard->setVisible(local);
    m_modelCard->setVisible(local);
    markCard(m_installMark, m_installBadge, rules::installationBadge(state),
             rules::installationDone(state));
    m_installHeadline->setText(rules::installationHeadline(state));
    m_installLine->setText(rules::installationLine(state));
    // A missing runtime status and a status without detail both give an empty text, which hides
    // the line instead of leaving a gap on the card.
    const QString detail =
        state.runtimeStatus ? state.runtimeStatus->detail.value_or(QString()) : QString();
    m_installDetail->setText(detail);
    m_installDetail->setVisible(!detail.trimmed().isEmpty());
    m_install->setVisible(rules::offersInstallButton(state));
    for (QPushButton *button : {m_install, m_manualInstall, m_retryInstall}) {
        button->setEnabled(idle);
    }

    // The opacity is purely visual: at 0.5 the card looks inactive, but its controls still have to
    // be disabled one by one below.
    const bool configurable = rules::canConfigureModel(state);
    static_cast<QGraphicsOpacityEffect *>(m_modelCard->graphicsEffect())
        ->setOpacity(configurable ? 1.0 : 0.5);
    markCard(m_modelMark, m_modelBadge, rules::modelBadge(state), rules::modelDone(state));
    fillChoice(m_localModel, rules::supportedLocalModels(), rules::supportedLocalModels(),
               rules::selectedLocalModel(state));
    m_localModel->setEnabled(configurable && idle);
    m_modelDetail->setText(rules::modelDetail(state));
    m_download->setText(rules::modelButtonLabel(state));
    m_download->setEnabled(rules::canDownloadModel(state));
    m_retryModel->setEnabled(configurable && idle);

    m_agentsRootLine->setText(u"Agents workspaces will be created automatically at %1."_s.arg(
        AppConfigService().defaultAgentsRootPath()));
    m_configPathLine->setText(
        u"Startup settings are stored in %1."_s.arg(AppPaths::instance().accountConfigPath()));

    m_status->setText(state.statusMessage);
    m_status->setVisible(!state.statusMessage.trimmed().isEmpty());
    m_status->setProperty("tovrinError", rules::statusIsError(state.statusMessage));

    m_cancel->setEnabled(m_controller.canCancel());
    m_save->setText(state.saving ? u"Saving..."_s : u"Save and Continue"_s);
    // This enabled state is also what the Enter shortcuts consult, so the conditions here decide
    // for both mouse and keyboard.
    m_save->setEnabled(!state.saving && !state.loading && rules::canFinishSetup(state));
    // Once the check is done the next step, choosing a model, takes the focus it held or that
    // fell to "Cancel" or to nothing.
    const QWidget *focused = QApplication::focusWidget();
    // True on the first call after a check ends. If one call sees checking on and the next sees it
    // off, the second enters here. The exchange stands first in its group, so the flag is cleared
    // at that moment even when the other conditions would hold too.
    if (m_shownCheckingModels && !state.checkingOpenAiModels
        && (std::exchange(m_refocusAfterCheck, false) || focused == m_cancel || !focused)) {
        // The choice may be unusable by now, for instance with no models found or another provider
        // selected during the check. Save is tried next, then the key field; if none fits, the
        // focus stays where it is.
        if (m_openAiModel->isEnabled() && m_openAiModel->isVisible()) {
            m_openAiModel->setFocus(Qt::OtherFocusReason);
        } else if (m_save->isEnabled()) {
            m_save->setFocus(Qt::OtherFocusReason);
        } else if (m_apiKey->isVisible()) {
            m_apiKey->setFocus(Qt::OtherFocusReason);
        }
    }
    // Stored after both comparisons above, which need the value from the previous call. Set any
    // earlier, neither the start nor the end of a check would be noticed.
    m_shownCheckingModels = state.checkingOpenAiModels;
    // The colours are plain style sheet text and do not follow the error marks by themselves, so
    // they are applied after both marks are set.
    restyleMessages();
}

// Runs once at construction and again on each palette change, since colours written into style
// sheets do not follow the theme on their own.
void FirstTimeSettingsPage::restyle()
{
    const ThemeRoles &roles = ThemeRoles::current();
    for (QPushButton *button : findChildren<QPushButton *>()) {
        const QVariant look = button->property(kButtonLook);
        // A push button without the property is left alone. toInt() by itself would turn a missing
        // look into 0, which could not be told from a look numbered 0.
        if (look.isValid()) {
            ButtonStyle::apply(button, ButtonLook(look.toInt()));
        }
    }
    for (QLabel *label : {m_step, m_intro, m_providerNote, m_installLine, m_supportedModels,
                          m_agentsRootLine, m_configPathLine}) {
        label->setStyleSheet(colorCss(roles.onSurfaceVariant));
    }
    m_installDetail->setStyleSheet(colorCss(roles.error));
    restyleMessages();
}

// Kept apart from restyle() because these two colours depend on the state as well as the theme, so
// showState() needs them without restyling the buttons. A label not yet marked reads as false and
// gets the neutral colour.
void FirstTimeSettingsPage::restyleMessages()
{
    const ThemeRoles &roles = ThemeRoles::current();
    for (QLabel *label : {m_modelMessage, m_status}) {
        label->setStyleSheet(colorCss(
            label->property("tovrinError").toBool() ? roles.error : roles.onSurfaceVariant));
    }
}

// Watches without consuming: the resize still reaches the parent. Comparing with the current
// parent means a former parent, if the page is moved, no longer sets its size.
bool FirstTimeSettingsPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    return QWidget::eventFilter(watched, event);
}

void FirstTimeSettingsPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        restyle();
    }
}

// The page lies over its parent's other content, so it fills its whole area itself. The colour is
// read at each paint and needs no update in restyle().
void FirstTimeSettingsPage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), ThemeRoles::current().surface);
}

QCoro::Task<bool> showFirstTimeSettingsPage(QWidget *parent,
                                            FirstTimeSetupPageController::Services services)
{
    // Without a parent there is nothing to cover or to own the page, so the answer is false and
    // the services go unused.
    if (!parent) {
        co_return false;
    }
    auto *page = new FirstTimeSettingsPage(
        std::move(services), FirstTimeSetupPageController::standardOutputTrace(), parent);
    auto outcome = std::make_shared<PageOutcome>();
    FirstTimeSetupPageController *controller = &page->controller();
    // Connected before present(), so a close during opening is not missed. The context is qApp
    // instead of the page, which keeps the handler working when closed is sent from the page's
    // destructor, after the page has dropped its own connections.
    QObject::connect(
        controller, &FirstTimeSetupPageController::closed, qApp, [outcome, controller] {
            outcome->done = true;
            // Copied while the controller is sending the signal and so still exists; by the time
            // the coroutine resumes, the page may have taken it along.
            outcome->result = controller->result();
            if (const std::coroutine_handle<> waiting = std::exchange(outcome->waiting, {})) {
                QMetaObject::invokeMethod(
                    qApp, [waiting] { waiting.resume(); }, Qt::QueuedConnection);
            }
        });
    page->present();
    // A named awaiter: g++ 12 destroys a braced temporary inside co_await twice.
    PageOutcomeAwaiter awaiter{outcome};
    // From here on the page and its controller may be deleted, so the result comes from the shared
    // outcome, and code added below must not use either pointer.
    const bool result = co_await awaiter;
    co_return result;
}

} // namespace tovrin::ui
