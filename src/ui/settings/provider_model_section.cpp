/*
 * Builds the provider and model settings once as a column of cards, then redraws them from the
 * controller's state each time it signals a change. Input runs the other way: typing, clicks and
 * choices call the controller, and the widgets are set again from its answer in showState(). Long
 * operations are handed to the controller's task scope through start(). Handlers listen to signals
 * that Qt sends for user actions, so filling a widget from the state does not call the controller
 * back. Provider cards and chips are remade when their lists change, while the rows of enabled
 * LLMs are reused.
 */
#include "ui/settings/provider_model_section.h"

#include "controllers/settings/provider_model_section_controller.h"
#include "services/task_scope.h"
#include "ui/settings/local_runtime_setup_card.h"
#include "ui/widgets/button_style.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/row_highlight.h"
#include "ui/widgets/theme_roles.h"
#include "ui/widgets/toggle_switch.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace rules = provider_model;

namespace {

// Dynamic property holding a button's ButtonLook as an int, written by lookedButton() and read
// back by restyle().
constexpr auto kButtonLook = "tovrinButtonLook";
constexpr int kProviderColumnWidth = 230;
constexpr int kProviderGap = 12;
// The provider card's narrowest useful width: a model chip with a long model id.
constexpr int kProviderCardMinWidth = 340;
// Compared with a configuration's providerId, not with its id, to tell the local runtime from
// providers that take an API key.
const QString kOllama = u"ollama"_s;

QLabel *makeLabel(const QString &text, const TextStyle &style, const QString &objectName = {})
{
    auto *label = new QLabel(text);
    label->setObjectName(objectName);
    // Names and model ids are the user's: never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(style.apply(label->font()));
    // Wrapping lets a long name or model id grow downwards instead of forcing the section wider.
    label->setWordWrap(true);
    return label;
}

QLabel *makeSecondary(const QString &text, const QString &objectName = {})
{
    QLabel *label = makeLabel(text, TextStyle{.pixelSize = 13}, objectName);
    label->setProperty("tovrinRole", u"secondary"_s);
    return label;
}

// Makes a button that restyle() can find again: the look is stored on the button as well as
// applied, so a theme change can apply the same look without a list of buttons.
QPushButton *lookedButton(const QString &text, ButtonLook look, const QString &objectName)
{
    auto *button = new QPushButton(text);
    button->setObjectName(objectName);
    // Keeps Return in a text field from pressing this button when the section sits in a dialog.
    button->setAutoDefault(false);
    button->setProperty(kButtonLook, int(look));
    ButtonStyle::apply(button, look);
    return button;
}

QFrame *makeCard(const QString &objectName)
{
    auto *card = new QFrame;
    card->setObjectName(objectName);
    card->setProperty("tovrinRole", u"card"_s);
    return card;
}

const TextStyle kSectionTitle{.pixelSize = 20, .weight = QFont::DemiBold};
const TextStyle kGroupTitle{.pixelSize = 16, .weight = QFont::DemiBold};
const TextStyle kCardTitle{.pixelSize = 15, .weight = QFont::DemiBold};

// Puts a text into a field only when it differs, so the caret stays where it is.
void fill(QLineEdit *field, const QString &text)
{
    if (field->text() != text) {
        field->setText(text);
    }
}

// Fills a routing choice with the LLMs unless it holds them already, and shows current (none
// when it is not among them).
void fillChoice(QComboBox *choice, const QList<EnabledLlmConfig> &llms, const QString &current)
{
    // Clearing, adding and selecting all move the current index; blocking keeps these steps from
    // reaching listeners as changes.
    const QSignalBlocker blocker(choice);
    QStringList held;
    QStringList heldLabels;
    for (int i = 0; i < choice->count(); ++i) {
        held.append(choice->itemData(i).toString());
        heldLabels.append(choice->itemText(i));
    }
    QStringList ids;
    QStringList labels;
    for (const EnabledLlmConfig &llm : llms) {
        ids.append(llm.id);
        labels.append(rules::llmChoiceLabel(llm));
    }
    // Ids and labels are both compared, because a renamed LLM keeps its id but needs a new label.
    // An unchanged list is left alone and only the selection is set.
    if (held != ids || heldLabels != labels) {
        choice->clear();
        for (qsizetype i = 0; i < ids.size(); ++i) {
            choice->addItem(labels[i], ids[i]);
        }
    }
    // indexOf() gives -1 for an id that is not in the list, and index -1 leaves the combo box with
    // nothing selected. With ids a, b, c and current c the index is 2.
    choice->setCurrentIndex(int(ids.indexOf(current)));
}

// A clickable row of a title over a smaller line, tinted while selected: a provider card
// (framed, with a mark on the right) or a row of "Enabled LLMs".
class TwoLineRow final : public QAbstractButton
{
public:
    enum class Kind {
        providerCard,
        llmRow,
    };

    explicit TwoLineRow(Kind kind, const QString &keyPrefix)
        : m_kind(kind)
    {
        // A plain QAbstractButton has no look of its own, so the pointer, focus and painting are
        // all set up by this class.
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        const bool card = kind == Kind::providerCard;
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(12, card ? 8 : 6, 12, card ? 8 : 6);
        row->setSpacing(10);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(1);
        m_title = makeLabel(
            QString(), TextStyle{.pixelSize = 14, .weight = card ? QFont::DemiBold : QFont::Medium},
            keyPrefix + u".title"_s);
        // makeSecondary() brings the role and a 13 pixel font; the next line reduces the font to
        // 12 for this narrow row.
        m_line = makeSecondary(QString(), keyPrefix + (card ? u".subtitle"_s : u".line"_s));
        m_line->setFont(TextStyle{.pixelSize = 12}.apply(m_line->font()));
        for (QLabel *label : {m_title, m_line}) {
            // The labels cover most of the row, so mouse events pass through them to the button
            // underneath.
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
            texts->addWidget(label);
        }
        row->addLayout(texts, 1);
        // An LLM row gets no mark: m_mark stays null there, and showMark() returns early.
        if (card) {
            m_mark = new QLabel;
            m_mark->setObjectName(keyPrefix + u".mark"_s);
            m_mark->setFixedSize(20, 20);
            m_mark->setAttribute(Qt::WA_TransparentForMouseEvents);
            row->addWidget(m_mark, 0, Qt::AlignVCenter);
        }
    }

    // A provider card's mark: a check when marked, an empty circle when not.
    void showTexts(const QString &title, const QString &line, bool selected, bool marked = false)
    {
        m_title->setText(title);
        m_line->setText(line);
        // The button's own text is never set, since the title is a child label, so assistive
        // technology needs the name given here.
        setAccessibleName(title);
        m_marked = marked;
        m_selected = selected;
        showMark();
        update();
    }

    // Draws the mark as a pixmap in the theme's current colours. The colour is fixed in the
    // pixmap, so restyle() calls this again after a palette change, while the border picks up new
    // colours at its next paint.
    void showMark()
    {
        if (!m_mark) {
            return;
        }
        const ThemeRoles &roles = ThemeRoles::current();
        // The device pixel ratio gives the pixmap enough pixels to stay sharp on a scaled display.
        m_mark->setPixmap(
            PaneFonts::icon(m_marked ? u"check_circle"_s : u"radio_button_unchecked"_s,
                            m_marked ? roles.primary : roles.onSurfaceVariant)
                .pixmap(QSize(20, 20), devicePixelRatioF()));
    }

    // Sets a floor under the height while letting larger content win: a card whose layout asks for
    // 50 gets 56, and one that asks for 64 gets 64. LLM rows have a floor of 44.
    QSize sizeHint() const override
    {
        const bool card = m_kind == Kind::providerCard;
        return {card ? kProviderColumnWidth : 320,
                std::max(card ? 56 : 44, layout()->sizeHint().height())};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool card = m_kind == Kind::providerCard;
        if (card) {
            const ThemeRoles &roles = ThemeRoles::current();
            painter.setPen(QPen(m_selected ? roles.primary : roles.outlineVariant, 1));
            painter.setBrush(Qt::NoBrush);
            // Half a pixel of inset puts the centre of the 1 pixel pen inside the widget, so no
            // side of the frame is cut off. A card 230 wide has its frame from 0.5 to 229.5.
            painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        }
        // The card's highlight uses the frame's radius of 12 so that their corners match. The
        // child labels are painted after this and stay on top of the tint.
        paintRowHighlight(painter, rect(), m_selected, hasFocus(), card ? 12 : 8);
    }

private:
    Kind m_kind;
    QLabel *m_title = nullptr;
    QLabel *m_line = nullptr;
    QLabel *m_mark = nullptr;
    bool m_marked = false;
    bool m_selected = false;
};

// A label, a switch and a line of explanation in one row.
QWidget *switchRow(const QString &title, ToggleSwitch *toggle, const QString &objectName)
{
    auto *row = new QWidget;
    row->setObjectName(objectName);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    // The title takes the spare width, which pushes the switch to the right edge. Adding the
    // switch to the layout also makes it a child of the row.
    layout->addWidget(makeLabel(title, TextStyle{.pixelSize = 14, .weight = QFont::Medium}), 1);
    layout->addWidget(toggle, 0, Qt::AlignVCenter);
    return row;
}

} // namespace

// Builds the widgets first, connects to the controller next and calls showState() last, because
// showState() uses nearly all the widgets made by the build methods. The controller is held by
// reference, so it must outlive the section's use of it.
ProviderModelSection::ProviderModelSection(ProviderModelSectionController &controller,
                                           QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(u"llm.section"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 4, 24, 24);
    column->setSpacing(12);
    m_title = makeLabel(u"Provider & Models"_s, kSectionTitle, u"llm.title"_s);
    column->addWidget(m_title);
    column->addWidget(makeSecondary(
        u"Configure providers once, then enable specific models for runs and Planner."_s,
        u"llm.line"_s));
    column->addWidget(makeLabel(u"Routing"_s, kGroupTitle, u"llm.routing"_s));
    column->addWidget(buildRouting());
    column->addWidget(makeLabel(u"Providers"_s, kGroupTitle, u"llm.providers"_s));
    column->addWidget(buildProviders());
    column->addWidget(buildEnabledLlms());
    column->addWidget(buildSelectedLlm());

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_save = lookedButton(u"Save LLM settings"_s, ButtonLook::raised, u"llm.save"_s);
    m_reset = lookedButton(u"Reset"_s, ButtonLook::outlined, u"llm.reset"_s);
    buttons->addWidget(m_save);
    buttons->addWidget(m_reset);
    buttons->addStretch(1);
    column->addLayout(buttons);
    connect(m_save, &QPushButton::clicked, this,
            [this] { start(u"Saving the LLM settings"_s, m_controller.saveLlmRegistry()); });
    connect(m_reset, &QPushButton::clicked, this,
            [this] { start(u"Resetting the LLM settings"_s, m_controller.reset()); });
    m_message = makeLabel(QString(), TextStyle{.pixelSize = 13}, u"llm.message"_s);
    // It may carry an address to open by hand.
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_message);
    column->addStretch(1);

    connect(&m_controller, &ProviderModelSectionController::changed, this,
            &ProviderModelSection::showState);
    // The signal reports later changes only, so the state the controller already has is shown by
    // hand.
    showState();
}

ProviderModelSection::~ProviderModelSection() = default;

// The task is moved into the controller's scope, so this widget does not own it. QCoro tasks start
// running when they are called, so the operation may have begun before this method is entered;
// what is the text passed along with it.
void ProviderModelSection::start(const QString &what, QCoro::Task<> task)
{
    m_controller.tasks().start(what, std::move(task));
}

QWidget *ProviderModelSection::buildRouting()
{
    auto *routing = new QWidget;
    routing->setObjectName(u"llm.routing_row"_s);
    auto *row = new QHBoxLayout(routing);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    const auto choice = [&](const QString &label, const QString &objectName) {
        auto *box = new QVBoxLayout;
        box->setSpacing(4);
        auto *combo = new QComboBox;
        combo->setObjectName(objectName);
        // The width comes from the 16 characters set below, not from the longest entry, so a long
        // LLM name cannot widen the section.
        combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        combo->setMinimumContentsLength(16);
        QLabel *caption = makeLabel(label, TextStyle{.pixelSize = 13});
        caption->setBuddy(combo);
        box->addWidget(caption);
        box->addWidget(combo);
        row->addLayout(box, 1);
        return combo;
    };
    m_runChoice = choice(u"Agent runs default"_s, u"llm.routing.run"_s);
    m_plannerChoice = choice(u"Planner default"_s, u"llm.routing.planner"_s);
    // activated is sent when the user picks an entry, not when fillChoice() sets the index, so
    // showing the state does not write a default back to the controller.
    connect(m_runChoice, &QComboBox::activated, this, [this](int index) {
        m_controller.setRunDefaultId(m_runChoice->itemData(index).toString());
    });
    connect(m_plannerChoice, &QComboBox::activated, this, [this](int index) {
        m_controller.setPlannerDefaultId(m_plannerChoice->itemData(index).toString());
    });
    return routing;
}

QWidget *ProviderModelSection::buildProviders()
{
    auto *providers = new QWidget;
    providers->setObjectName(u"llm.providers_row"_s);
    auto *row = new QBoxLayout(QBoxLayout::LeftToRight, providers);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kProviderGap);
    // Kept because arrangeProviders() turns this layout from a row into a column when space is
    // short.
    m_providersRow = row;
    auto *left = new QWidget;
    left->setFixedWidth(kProviderColumnWidth);
    m_providerColumn = left;
    m_cardsColumn = new QVBoxLayout(left);
    m_cardsColumn->setContentsMargins(0, 0, 0, 0);
    m_cardsColumn->setSpacing(8);
    // The stretch stays last: showProviderCards() inserts its cards in front of it, which keeps
    // them together at the top.
    m_cardsColumn->addStretch(1);
    row->addWidget(left, 0, Qt::AlignTop);
    row->addWidget(buildProviderCard(), 1);
    return providers;
}

// Builds the contents for both kinds of provider at once: m_localBox for the local runtime and
// m_keyBox for providers with an API key. showSelectedProvider() then shows one of them, so
// switching provider creates no widgets here apart from the chips.
QFrame *ProviderModelSection::buildProviderCard()
{
    m_providerCard = makeCard(u"llm.provider_card"_s);
    auto *column = new QVBoxLayout(m_providerCard);
    column->setContentsMargins(18, 16, 18, 16);
    column->setSpacing(10);
    m_providerTitle = makeLabel(QString(), kCardTitle, u"llm.provider_card.title"_s);
    column->addWidget(m_providerTitle);

    m_localBox = new QWidget;
    auto *local = new QVBoxLayout(m_localBox);
    local->setContentsMargins(0, 0, 0, 0);
    local->setSpacing(8);
    // The callbacks are given in the order of the struct's fields: set up, retry, manual install.
    // They capture this, which holds because the card becomes a child of the section.
    m_runtimeCard = new LocalRuntimeSetupCard(
        {[this] { start(u"Preparing the local runtime"_s, m_controller.prepareLocalRuntime()); },
         [this] { start(u"Checking the local runtime"_s, m_controller.checkLocalRuntime()); },
         [this] {
             start(u"Opening the Ollama download page"_s, m_controller.openManualInstall());
         }});
    local->addWidget(m_runtimeCard);
    m_refreshLocal =
        lookedButton(u"Refresh local models"_s, ButtonLook::outlined, u"llm.refresh_local"_s);
    local->addWidget(m_refreshLocal, 0, Qt::AlignLeft);
    // Runs the same check as the card's retry button, but stays available while the card is hidden
    // for want of a status.
    connect(m_refreshLocal, &QPushButton::clicked, this,
            [this] { start(u"Checking the local runtime"_s, m_controller.checkLocalRuntime()); });
    column->addWidget(m_localBox);

    m_keyBox = new QWidget;
    auto *key = new QVBoxLayout(m_keyBox);
    key->setContentsMargins(0, 0, 0, 0);
    key->setSpacing(6);
    m_apiKeyLabel = makeLabel(QString(), TextStyle{.pixelSize = 13}, u"llm.api_key_label"_s);
    key->addWidget(m_apiKeyLabel);
    m_apiKey = new QLineEdit;
    m_apiKey->setObjectName(u"llm.api_key"_s);
    m_apiKey->setEchoMode(QLineEdit::Password);
    // Masked with "•", and kept away from prediction, completion and history.
    m_apiKey->setStyleSheet(u"lineedit-password-character: 8226;"_s);
    m_apiKey->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText
                                  | Qt::ImhNoAutoUppercase);
    m_apiKeyLabel->setBuddy(m_apiKey);
    key->addWidget(m_apiKey);
    // textEdited reports typing but not setText(), so when fill() writes the controller's text
    // into the field it is not sent back as an edit.
    connect(m_apiKey, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_controller.setApiKeyText(text); });
    auto *keyButtons = new QHBoxLayout;
    keyButtons->setSpacing(8);
    m_saveProvider = lookedButton(u"Save provider"_s, ButtonLook::raised, u"llm.save_provider"_s);
    m_refreshModels =
        lookedButton(u"Refresh models"_s, ButtonLook::outlined, u"llm.refresh_models"_s);
    keyButtons->addWidget(m_saveProvider);
    keyButtons->addWidget(m_refreshModels);
    keyButtons->addStretch(1);
    key->addLayout(keyButtons);
    connect(m_saveProvider, &QPushButton::clicked, this, [this] { m_controller.saveProvider(); });
    connect(m_refreshModels, &QPushButton::clicked, this, [this] { m_controller.refreshModels(); });
    column->addWidget(m_keyBox);

    column->addWidget(makeLabel(u"Models"_s, TextStyle{.pixelSize = 14, .weight = QFont::Medium},
                                u"llm.models"_s));
    m_chipArea = new QWidget;
    m_chipArea->setObjectName(u"llm.chips"_s);
    m_chipFlow = new FlowLayout(m_chipArea, 8, 8);
    m_chipFlow->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_chipArea);

    QLabel *manualLabel = makeLabel(u"Manual model id"_s, TextStyle{.pixelSize = 13});
    column->addWidget(manualLabel);
    auto *manual = new QHBoxLayout;
    manual->setSpacing(8);
    m_manualModel = new QLineEdit;
    m_manualModel->setObjectName(u"llm.manual_model"_s);
    m_manualModel->setPlaceholderText(u"Manual model id"_s);
    manualLabel->setBuddy(m_manualModel);
    m_enableManual =
        lookedButton(u"Enable manual model"_s, ButtonLook::outlined, u"llm.enable_manual"_s);
    manual->addWidget(m_manualModel, 1);
    manual->addWidget(m_enableManual);
    column->addLayout(manual);
    connect(m_manualModel, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_controller.setManualModelText(text); });
    // Shared by the button and the Return key. The provider is read when the user acts, so the
    // model goes to the provider selected then and not to the one selected while the card was
    // built.
    const auto enableManual = [this] {
        m_controller.enableManualModelAsLlm(m_controller.selectedProvider(), m_manualModel->text());
    };
    connect(m_enableManual, &QPushButton::clicked, this, enableManual);
    connect(m_manualModel, &QLineEdit::returnPressed, this, enableManual);
    return m_providerCard;
}

QFrame *ProviderModelSection::buildEnabledLlms()
{
    m_enabledCard = makeCard(u"llm.enabled_card"_s);
    auto *column = new QVBoxLayout(m_enabledCard);
    column->setContentsMargins(18, 16, 18, 16);
    column->setSpacing(6);
    column->addWidget(makeLabel(u"Enabled LLMs"_s, kCardTitle, u"llm.enabled_title"_s));
    m_noRows = new QWidget;
    m_noRows->setObjectName(u"llm.enabled_empty"_s);
    auto *empty = new QVBoxLayout(m_noRows);
    empty->setContentsMargins(0, 4, 0, 4);
    empty->setSpacing(2);
    empty->addWidget(
        makeLabel(u"No enabled LLMs yet"_s, TextStyle{.pixelSize = 14, .weight = QFont::Medium}));
    empty->addWidget(
        makeSecondary(u"Choose a provider model above and enable it for runs or Planner."_s));
    column->addWidget(m_noRows);
    // The rows have a layout of their own, so showRows() can append to it and they still stay
    // below the title and the empty notice.
    m_rowsColumn = new QVBoxLayout;
    m_rowsColumn->setSpacing(2);
    column->addLayout(m_rowsColumn);
    return m_enabledCard;
}

QFrame *ProviderModelSection::buildSelectedLlm()
{
    m_selectedCard = makeCard(u"llm.selected_card"_s);
    auto *outer = new QVBoxLayout(m_selectedCard);
    outer->setContentsMargins(18, 16, 18, 16);
    outer->setSpacing(8);
    outer->addWidget(makeLabel(u"Selected LLM"_s, kCardTitle, u"llm.selected_title"_s));
    m_selectedStack = new QStackedWidget;
    outer->addWidget(m_selectedStack);
    m_noSelection = makeSecondary(u"Select an enabled LLM to edit it."_s, u"llm.selected_none"_s);
    // The page order matters: showSelectedLlm() picks index 0 for this note and index 1 for the
    // form added at the end.
    m_selectedStack->addWidget(m_noSelection);

    auto *form = new QWidget;
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    QLabel *nameLabel = makeLabel(u"Display name"_s, TextStyle{.pixelSize = 13});
    column->addWidget(nameLabel);
    m_displayName = new QLineEdit;
    m_displayName->setObjectName(u"llm.display_name"_s);
    nameLabel->setBuddy(m_displayName);
    column->addWidget(m_displayName);
    connect(m_displayName, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_controller.editDisplayName(text); });
    // Lets eventFilter() see the field lose the focus, which it reports to the controller
    // separately from the edits above.
    m_displayName->installEventFilter(this);

    m_allowRuns = new ToggleSwitch;
    m_allowRuns->setObjectName(u"llm.allow_runs"_s);
    m_allowRuns->setAccessibleName(u"Agent runs"_s);
    column->addWidget(switchRow(u"Agent runs"_s, m_allowRuns, u"llm.allow_runs_row"_s));
    m_allowPlanner = new ToggleSwitch;
    m_allowPlanner->setObjectName(u"llm.allow_planner"_s);
    m_allowPlanner->setAccessibleName(u"Planner"_s);
    column->addWidget(switchRow(u"Planner"_s, m_allowPlanner, u"llm.allow_planner_row"_s));
    // clicked follows the user's action, whereas toggled would also fire when showSelectedLlm()
    // sets the switch from the state.
    connect(m_allowRuns, &QAbstractButton::clicked, this,
            [this](bool on) { m_controller.setAllowRuns(on); });
    connect(m_allowPlanner, &QAbstractButton::clicked, this,
            [this](bool on) { m_controller.setAllowPlanner(on); });

    auto *defaults = new QHBoxLayout;
    defaults->setSpacing(16);
    m_runDefault = new QRadioButton(u"Run default"_s);
    m_runDefault->setObjectName(u"llm.run_default"_s);
    m_plannerDefault = new QRadioButton(u"Planner default"_s);
    m_plannerDefault->setObjectName(u"llm.planner_default"_s);
    for (QRadioButton *radio : {m_runDefault, m_plannerDefault}) {
        // Radio buttons with the same parent normally exclude each other. These two are
        // independent, because one LLM can be the default for runs and for Planner at once.
        radio->setAutoExclusive(false);
        defaults->addWidget(radio);
    }
    defaults->addStretch(1);
    column->addLayout(defaults);
    connect(m_runDefault, &QAbstractButton::clicked, this,
            [this] { m_controller.makeSelectedRunDefault(); });
    connect(m_plannerDefault, &QAbstractButton::clicked, this,
            [this] { m_controller.makeSelectedPlannerDefault(); });
    m_selectedStack->addWidget(form);
    return m_selectedCard;
}

// Finds a card through m_shownProviderIds, whose order matches m_providerCards. Gives null for a
// provider that has no card at the moment.
QAbstractButton *ProviderModelSection::providerCard(const QString &providerId) const
{
    const qsizetype index = m_shownProviderIds.indexOf(providerId);
    return index < 0 ? nullptr : m_providerCards.at(index);
}

// Brings the whole section in line with the controller's state. It runs on every change signal,
// including those caused by typing, so the helpers avoid needless work: fields keep their text
// when it is equal, and chips and cards are kept while their lists are the same.
void ProviderModelSection::showState()
{
    const ProviderModelState &state = m_controller.state();
    fillChoice(m_runChoice, m_controller.runLlms(), state.runDefaultId);
    fillChoice(m_plannerChoice, m_controller.plannerLlms(), state.plannerDefaultId);
    showProviderCards();
    showSelectedProvider();
    showChips();
    showRows();
    showSelectedLlm();
    // Save and Reset share one flag, so neither can be pressed while the registry is busy.
    m_save->setEnabled(!state.registryBusy);
    m_reset->setEnabled(!state.registryBusy);
    m_message->setText(state.message);
    m_message->setVisible(!state.message.isEmpty());
}

void ProviderModelSection::showProviderCards()
{
    const QStringList ids = m_controller.enabledProviderIds();
    // Cards are rebuilt only when the ids or their order change; names, subtitles and selection
    // are refreshed below in either case.
    if (ids != m_shownProviderIds) {
        for (QAbstractButton *card : std::as_const(m_providerCards)) {
            // Deletion is deferred because a click on one of these cards can lead here while its
            // signal is still being delivered. Hiding removes the card from view at once.
            card->hide();
            card->deleteLater();
        }
        m_providerCards.clear();
        for (const QString &id : ids) {
            auto *card = new TwoLineRow(TwoLineRow::Kind::providerCard, u"provider.card"_s);
            card->setObjectName(u"llm.provider."_s + id);
            // The id is captured by value, since the loop's reference is gone by the time of the
            // click.
            connect(card, &QAbstractButton::clicked, this,
                    [this, id] { m_controller.selectProvider(id); });
            // The index counts the new cards so far, so they go in at 0, 1, 2 and so on, ahead of
            // the old cards awaiting deletion and of the stretch.
            m_cardsColumn->insertWidget(int(m_providerCards.size()), card);
            m_providerCards.append(card);
        }
        m_shownProviderIds = ids;
    }
    const LlmProviderConfig selected = m_controller.selectedProvider();
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const LlmProviderConfig entry = m_controller.providerConfig(ids[i]);
        // The local runtime keeps its subtitle whether or not it is enabled; for it, the mark
        // alone shows that difference.
        const QString subtitle = entry.providerId == kOllama ? u"Local runtime"_s
                                 : entry.enabled             ? u"Connected"_s
                                                             : u"Not configured"_s;
        // The list stores plain buttons, but this method fills it with TwoLineRow objects only,
        // which makes the cast valid.
        static_cast<TwoLineRow *>(m_providerCards[i])
            ->showTexts(entry.displayName, subtitle, entry.id == selected.id, entry.enabled);
    }
}

void ProviderModelSection::showSelectedProvider()
{
    const ProviderModelState &state = m_controller.state();
    const LlmProviderConfig entry = m_controller.selectedProvider();
    m_providerTitle->setText(entry.displayName);
    const bool local = entry.providerId == kOllama;
    m_localBox->setVisible(local);
    m_keyBox->setVisible(!local);
    // The local runtime's card also waits for a first status. Until the controller has one, the
    // box shows just the refresh button.
    m_runtimeCard->setVisible(local && state.runtimeStatus.has_value());
    if (state.runtimeStatus) {
        m_runtimeCard->setStatus(*state.runtimeStatus, state.runtimeBusy);
    }
    m_apiKeyLabel->setText(entry.displayName + u" API key"_s);
    m_apiKey->setPlaceholderText(rules::apiKeyHint(entry.providerId));
    // The text is replaced only when it differs, so the change signal caused by a keystroke does
    // not move the caret while the user types.
    fill(m_apiKey, state.apiKeyText);
    fill(m_manualModel, state.manualModelText);
}

// Remakes the chips of the selected provider. Each chip is a holder widget with an enable or
// disable button and, for a removable model, a small remove button beside it. What was built is
// remembered at the end, so that the next call can tell whether anything changed.
void ProviderModelSection::showChips()
{
    const LlmProviderConfig entry = m_controller.selectedProvider();
    const QList<ProviderModelChip> chips = m_controller.selectedProviderChips();
    // The provider is compared too: two providers can have equal chip lists, yet the handlers
    // below carry the provider they were made for.
    if (chips == m_shownChips && entry.id == m_chipsProviderId) {
        return;
    }
    for (const Chip &chip : std::as_const(m_chipWidgets)) {
        // The button was added to the holder's layout, so its parent is the holder, and removing
        // that takes both buttons along.
        QWidget *holder = chip.button->parentWidget();
        m_chipFlow->removeWidget(holder);
        holder->hide();
        // The chip just clicked may be among these, so its deletion waits until control is back in
        // the event loop.
        holder->deleteLater();
    }
    m_chipWidgets.clear();
    const ThemeRoles &roles = ThemeRoles::current();
    for (const ProviderModelChip &chip : chips) {
        auto *holder = new QWidget;
        holder->setObjectName(u"llm.chip"_s);
        auto *row = new QHBoxLayout(holder);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        const bool disables = chip.disables();
        auto *button = lookedButton((disables ? u"Disable "_s : u"Enable "_s) + chip.model,
                                    disables ? ButtonLook::raised : ButtonLook::outlined,
                                    u"llm.chip.button"_s);
        button->setIcon(PaneFonts::icon(disables ? u"power_settings_new"_s : u"add"_s,
                                        disables ? roles.onPrimary : roles.primary));
        row->addWidget(button);
        const LlmProviderConfig provider = entry;
        const QString model = chip.model;
        if (disables) {
            // Read on this branch alone: it relies on disables() being true only when chip.llm is
            // set. The copy lets the handler work after the chip list is gone.
            const EnabledLlmConfig llm = *chip.llm;
            connect(button, &QPushButton::clicked, this,
                    [this, llm] { m_controller.disableModelAsLlm(llm); });
        } else {
            connect(button, &QPushButton::clicked, this,
                    [this, provider, model] { m_controller.enableModelAsLlm(provider, model); });
        }
        // Stays null for a model that cannot be removed, and is stored as null in the chip's
        // entry.
        QToolButton *remove = nullptr;
        if (chip.removable) {
            remove = new QToolButton;
            remove->setObjectName(u"llm.chip.remove"_s);
            remove->setToolTip(u"Remove manual model"_s);
            remove->setAccessibleName(u"Remove manual model "_s + chip.model);
            remove->setAutoRaise(true);
            remove->setCursor(Qt::PointingHandCursor);
            remove->setIcon(PaneFonts::icon(u"close"_s, roles.onSurfaceVariant));
            row->addWidget(remove);
            connect(remove, &QToolButton::clicked, this,
                    [this, provider, model] { m_controller.removeManualModel(provider, model); });
        }
        m_chipFlow->addWidget(holder);
        m_chipWidgets.append({chip.model, button, remove});
    }
    m_shownChips = chips;
    m_chipsProviderId = entry.id;
}

// Fits the number of rows to the LLMs, then writes all their texts again. Rows are added and
// removed at the end, so a row's index never changes. Going from three LLMs to five keeps rows 0
// to 2 and adds rows 3 and 4.
void ProviderModelSection::showRows()
{
    const ProviderModelState &state = m_controller.state();
    const QList<EnabledLlmConfig> llms = m_controller.visibleEnabledLlms();
    while (m_rows.size() > llms.size()) {
        QAbstractButton *row = m_rows.takeLast();
        // The row leaves the list now but is deleted later, because its own click may have led
        // here.
        row->hide();
        row->deleteLater();
    }
    while (m_rows.size() < llms.size()) {
        auto *row = new TwoLineRow(TwoLineRow::Kind::llmRow, u"llm.row"_s);
        const int index = int(m_rows.size());
        row->setObjectName(u"llm.row.%1"_s.arg(index));
        // The handler keeps a position and not an LLM, since a reused row can show another LLM
        // later. It looks up the list at click time, and the bounds check covers a list that has
        // become shorter.
        connect(row, &QAbstractButton::clicked, this, [this, index] {
            const QList<EnabledLlmConfig> shown = m_controller.visibleEnabledLlms();
            if (index < shown.size()) {
                m_controller.selectEnabledLlm(shown.at(index));
            }
        });
        m_rowsColumn->addWidget(row);
        m_rows.append(row);
    }
    for (qsizetype i = 0; i < llms.size(); ++i) {
        const EnabledLlmConfig &llm = llms.at(i);
        // The default ids are passed in because the line's text depends on them, so changing a
        // default alters the rows even when the LLMs stay the same.
        static_cast<TwoLineRow *>(m_rows[i])->showTexts(
            llm.displayName, rules::enabledLlmLine(llm, state.runDefaultId, state.plannerDefaultId),
            llm.id == state.selectedLlmId);
    }
    m_noRows->setVisible(llms.isEmpty());
}

void ProviderModelSection::showSelectedLlm()
{
    const ProviderModelState &state = m_controller.state();
    const std::optional<EnabledLlmConfig> llm = m_controller.selectedLlm();
    m_selectedStack->setCurrentIndex(llm ? 1 : 0);
    // With nothing selected the form is hidden behind the note, so its old values can stay until
    // the next selection.
    if (!llm) {
        return;
    }
    fill(m_displayName, state.displayNameText);
    m_allowRuns->setChecked(llm->allowRuns);
    m_allowPlanner->setChecked(llm->allowPlanner);
    // Planner use cannot be switched for an LLM of the local runtime; the switch still shows the
    // stored value.
    m_allowPlanner->setEnabled(llm->providerId != kOllama);
    m_runDefault->setChecked(llm->id == state.runDefaultId);
    // A default can be chosen only for a use the LLM is allowed for, so each radio button follows
    // its switch.
    m_runDefault->setEnabled(llm->allowRuns);
    m_plannerDefault->setChecked(llm->id == state.plannerDefaultId);
    m_plannerDefault->setEnabled(llm->allowPlanner);
}

// Applies the theme's current colours to what holds them fixed: button styles, card marks and chip
// icons. Widgets that read the theme while painting need nothing here.
void ProviderModelSection::restyle()
{
    for (QPushButton *button : findChildren<QPushButton *>()) {
        const QVariant look = button->property(kButtonLook);
        // The search goes down into nested widgets and also finds buttons not made by
        // lookedButton(). Those without the property are left as they are.
        if (look.isValid()) {
            ButtonStyle::apply(button, ButtonLook(look.toInt()));
        }
    }
    for (QAbstractButton *card : std::as_const(m_providerCards)) {
        static_cast<TwoLineRow *>(card)->showMark();
    }
    // The chips' icons follow the theme when they are made again.
    m_shownChips.clear();
    // With the remembered list empty, the comparison fails as soon as there is a chip, and all of
    // them are rebuilt. With no chips it may return early, and then there is no icon to recolour.
    showChips();
}

void ProviderModelSection::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        restyle();
    }
}

// Looks for the surrounding scroll area when the section is shown, as its place among the parents
// may not be settled during construction. The nearest one is used, and once found it is not
// searched for again.
void ProviderModelSection::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_scrollViewport) {
        for (QWidget *outer = parentWidget(); outer; outer = outer->parentWidget()) {
            if (auto *area = qobject_cast<QAbstractScrollArea *>(outer)) {
                m_scrollViewport = area->viewport();
                // The viewport can change width without the section doing so, when the content is
                // already at its minimum, so its resizes are watched directly.
                m_scrollViewport->installEventFilter(this);
                break;
            }
        }
    }
    arrangeProviders();
}

// Chooses between provider cards beside the details and cards above them, depending on the width
// available. It runs on every show and on each resize of the viewport, and returns early while the
// direction is already right.
void ProviderModelSection::arrangeProviders()
{
    // The width the section is given, not the width its widest row forces on it: the viewport's
    // when the section scrolls.
    const QMargins margins = layout()->contentsMargins();
    const int available =
        (m_scrollViewport ? m_scrollViewport->width() : width()) - margins.left() - margins.right();
    // Side by side needs 230 + 12 + 340 = 582. With side margins of 24 each, a viewport of 630
    // leaves exactly 582 and keeps the row, while one of 620 leaves 572 and stacks.
    const bool stacked = available < kProviderColumnWidth + kProviderGap + kProviderCardMinWidth;
    const auto direction = stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
    if (m_providersRow->direction() == direction) {
        return;
    }
    m_providersRow->setDirection(direction);
    if (stacked) {
        // setFixedWidth() sets the minimum and the maximum, so both are released here to let the
        // stacked column use the full width.
        m_providerColumn->setMinimumWidth(0);
        m_providerColumn->setMaximumWidth(QWIDGETSIZE_MAX);
    } else {
        m_providerColumn->setFixedWidth(kProviderColumnWidth);
    }
}

// Watches two objects: the scroll viewport for its resizes and the display name field for the loss
// of focus. Both events are only observed and pass on to the base class, so the widgets still
// handle them as usual.
bool ProviderModelSection::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_scrollViewport && event->type() == QEvent::Resize) {
        arrangeProviders();
    }
    if (watched == m_displayName && event->type() == QEvent::FocusOut) {
        m_controller.displayNameFieldLeft();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tovrin::ui
