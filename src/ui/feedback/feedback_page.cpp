/*
 * Shows the feedback form as a view over its controller, which holds the draft and does the
 * sending. User edits go to the controller; its changed signal calls showState, which writes the
 * state back into the widgets, so text written by the page must not return as an edit. The body
 * switches between a loading, a form and a confirmation view, and the footer goes with the form.
 * Label colours and button looks are kept as dynamic properties, from which restyle applies them
 * again after a palette change.
 */
#include "ui/feedback/feedback_page.h"

#include "ui/widgets/busy_ring.h"
#include "ui/widgets/button_style.h"
#include "ui/widgets/composer_field.h"
#include "ui/widgets/icon_view.h"
#include "ui/widgets/message_banner.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/progress_button.h"
#include "ui/widgets/segmented_choice.h"
#include "ui/widgets/theme_roles.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

// Names of the dynamic properties that keep a ButtonLook or a ThemeRole as an int. They are how
// restyle finds its widgets; one without the property is left alone.
constexpr auto kButtonLook = "tovrinButtonLook";
constexpr auto kTextRole = "tovrinTextRole";
// The form reads best as one column of this width at most; wider windows centre it.
constexpr int kFormWidth = 880;
constexpr int kPageMargin = 24;

// Only tags the button with its look; nothing is styled until restyle reads the tag. The same
// button is returned so that creation and tagging fit in one expression.
QPushButton *lookedButton(QPushButton *button, ButtonLook look, const QString &objectName)
{
    button->setObjectName(objectName);
    button->setProperty(kButtonLook, int(look));
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// A label in a text style whose colour role the page applies again when the theme changes.
QLabel *roleLabel(const QString &text, const TextStyle &style, const QString &objectName)
{
    auto *label = new QLabel(text);
    label->setObjectName(objectName);
    // Some of these labels show text from the controller; as plain text, markup in it is shown and
    // not interpreted.
    label->setTextFormat(Qt::PlainText);
    label->setFont(style.apply(label->font()));
    label->setProperty(kTextRole, int(style.role));
    return label;
}

// Adding the two widgets to the layout makes holder their parent, so hiding the holder hides label
// and field together. The severity and priority columns are switched that way in showState.
QWidget *column(QWidget *first, QWidget *second, const QString &objectName)
{
    auto *holder = new QWidget;
    holder->setObjectName(objectName);
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(first);
    layout->addWidget(second);
    return holder;
}

// A drop-down whose arrow is an icon inside its rounded field: the style's own button would
// square the field's right corner.
class AreaChoice final : public QComboBox
{
public:
    AreaChoice()
    {
        // The 30 pixels kept for the drop-down hold the icon that paintEvent draws: 20 for its
        // size and 10 for the gap at its right.
        setStyleSheet(u"QComboBox::drop-down { border: none; width: 30px; }"
                      " QComboBox::down-arrow { image: none; }"_s);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QComboBox::paintEvent(event);
        QPainter painter(this);
        const int size = 20;
        // In a field 220 wide and 36 high the icon lands at x = 220 - 20 - 10 = 190 and y = (36 -
        // 20) / 2 = 8.
        const QRect arrow(width() - size - 10, (height() - size) / 2, size, size);
        PaneFonts::icon(u"expand_more"_s, ThemeRole::onSurfaceVariant)
            .paint(&painter, arrow, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
    }
};

// A widget that lays its content out in the page's column: as wide as the window allows up to the
// form's width, centred in wider windows, so header, form and footer line up.
QWidget *columnHolder(const QString &objectName, QMargins margins, QWidget **content)
{
    auto *holder = new QWidget;
    holder->setObjectName(objectName);
    auto *centring = new QHBoxLayout(holder);
    centring->setContentsMargins(margins);
    centring->setSpacing(0);
    *content = new QWidget;
    (*content)->setMaximumWidth(kFormWidth);
    // The content takes all the width up to its maximum; beyond it the two sides share the rest.
    centring->addStretch(1);
    // With margins of 24, a page 1200 wide leaves 1152: the content stops at 880 and each side
    // gets 136. In a narrow page the factor of 1000 against 1 leaves the sides next to nothing.
    centring->addWidget(*content, 1000);
    centring->addStretch(1);
    return holder;
}

// Gives -1 for a value that is not among the choices, which a QComboBox takes as no selection.
int indexIn(const QStringList &choices, const QString &value)
{
    return int(choices.indexOf(value));
}

} // namespace

// The controller is given m_prompt, so the prompt has to be declared before it: members are
// initialised in the order of their declaration, whatever this list says.
FeedbackPage::FeedbackPage(FeedbackPageInputs inputs, QWidget *parent)
    : QWidget(parent)
    , m_prompt(this)
    , m_controller(std::move(inputs), m_prompt)
{
    setObjectName(u"feedback.page"_s);
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    buildHeader(page);
    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    page->addWidget(divider);

    m_body = new QStackedWidget;
    m_body->setObjectName(u"feedback.body"_s);
    m_loadingView = new QWidget;
    m_loadingView->setObjectName(u"feedback.loading"_s);
    auto *loading = new QVBoxLayout(m_loadingView);
    m_loadingRing = new BusyRing(28);
    loading->addStretch(1);
    loading->addWidget(m_loadingRing, 0, Qt::AlignHCenter);
    loading->addStretch(1);
    m_body->addWidget(m_loadingView);
    m_body->addWidget(buildForm());
    m_body->addWidget(buildConfirmation());
    page->addWidget(m_body, 1);

    buildFooter(page);

    FeedbackPageController *controller = &m_controller;
    // Connected before open is called, so that a change signalled during opening already reaches
    // the page.
    connect(controller, &FeedbackPageController::changed, this, &FeedbackPage::showState);
    // The main Enter key and the one on the keypad are different keys to Qt, so each needs its own
    // shortcut.
    for (const QKeyCombination key : {Qt::CTRL | Qt::Key_Return, Qt::CTRL | Qt::Key_Enter}) {
        auto *shortcut = new QShortcut(QKeySequence(key), this);
        // The shortcut works only while the focus is on the page or inside it, so it does not take
        // the keys from other parts of the window.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, &FeedbackPage::submitFromKeyboard);
    }

    // The labels and buttons are found through the object tree, so this must wait until all parts
    // are built and have the page as ancestor. The first showState then draws the controller's
    // initial state before opening begins.
    restyle();
    showState();
    m_controller.open();
}

FeedbackPage::~FeedbackPage()
{
    // The page shows nothing any more; what is not yet stored is written on the way out.
    disconnect(&m_controller, nullptr, this, nullptr);
    // The controller is a member, so it is still whole here; it is destroyed only after this body
    // has run.
    m_controller.leave();
}

void FeedbackPage::buildHeader(QLayout *page)
{
    QWidget *content = nullptr;
    QWidget *header =
        columnHolder(u"feedback.header"_s, QMargins(kPageMargin, 18, kPageMargin, 14), &content);
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(4);
    m_title =
        roleLabel(u"Feedback"_s, {22, QFont::DemiBold, ThemeRole::onSurface}, u"feedback.title"_s);
    m_subtitle =
        roleLabel(u"Tell us what is broken or what would make Tovrin AI better."_s,
                  {14, QFont::Normal, ThemeRole::onSurfaceVariant}, u"feedback.subtitle"_s);
    m_subtitle->setWordWrap(true);
    titles->addWidget(m_title);
    titles->addWidget(m_subtitle);
    row->addLayout(titles, 1);
    m_headerStatus =
        roleLabel({}, {13, QFont::Normal, ThemeRole::onSurfaceVariant}, u"feedback.headerStatus"_s);
    row->addWidget(m_headerStatus, 0, Qt::AlignVCenter);
    m_close = new QToolButton;
    m_close->setObjectName(u"feedback.close"_s);
    m_close->setToolTip(u"Back to workspace"_s);
    m_close->setAccessibleName(u"Back to workspace"_s);
    m_close->setAutoRaise(true);
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setIconSize(QSize(22, 22));
    m_close->setIcon(PaneFonts::icon(u"close"_s, ThemeRole::onSurfaceVariant));
    row->addWidget(m_close, 0, Qt::AlignVCenter);
    page->addWidget(header);
    connect(m_close, &QToolButton::clicked, &m_controller, &FeedbackPageController::back);
}

// The field must already have its object name, as the label's is made from it: "feedback.area"
// gives "feedback.area.label". The pair is also recorded so that labelOf can find the label.
QLabel *FeedbackPage::fieldLabel(const QString &text, QWidget *field)
{
    QLabel *label = roleLabel(text, {14, QFont::DemiBold, ThemeRole::onSurface},
                              field->objectName() + u".label"_s);
    label->setBuddy(field);
    m_labels.append({field, label});
    return label;
}

// Creates and registers one multi-line field. It gets no object name here: the caller has to set
// it before passing the field to fieldLabel.
ComposerField *FeedbackPage::longTextField(FeedbackText which, int minimumLines, int maximumLines,
                                           const QString &hint)
{
    auto *field = new ComposerField;
    field->setLineRange(minimumLines, maximumLines);
    field->setSendKey(ComposerField::SendKey::ctrlEnter);
    field->setPlaceholderText(hint);
    m_textFields.append({which, field});
    connect(field, &QPlainTextEdit::textChanged, this, [this, which, field] {
        // QPlainTextEdit::textChanged also fires when the text is set by code. The flag is up
        // while showTexts writes, so only the user's edits reach the controller.
        if (!m_showingTexts) {
            m_controller.setText(which, field->toPlainText());
        }
    });
    // The field's own send request takes the same checked path as the page's shortcut.
    connect(field, &ComposerField::sendRequested, this, &FeedbackPage::submitFromKeyboard);
    return field;
}

QWidget *FeedbackPage::buildForm()
{
    m_formView = new QScrollArea;
    m_formView->setObjectName(u"feedback.form"_s);
    // The canvas follows the viewport's width, so the column narrows with the window; the
    // horizontal scroll bar can therefore stay off.
    m_formView->setWidgetResizable(true);
    m_formView->setFrameShape(QFrame::NoFrame);
    m_formView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QWidget *formColumn = nullptr;
    QWidget *canvas = columnHolder(u"feedback.formCanvas"_s,
                                   QMargins(kPageMargin, 20, kPageMargin, 24), &formColumn);
    auto *form = new QVBoxLayout(formColumn);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(16);

    m_type = new SegmentedChoice({u"Report a bug"_s, u"Suggest a feature"_s});
    m_type->setObjectName(u"feedback.type"_s);
    m_type->segment(0)->setIcon(PaneFonts::icon(u"bug_report"_s, ThemeRole::onSurfaceVariant));
    m_type->segment(1)->setIcon(PaneFonts::icon(u"reviews"_s, ThemeRole::onSurfaceVariant));
    m_type->setMinimumWidth(360);
    form->addWidget(m_type, 0, Qt::AlignLeft);
    // The indices follow the order of the two labels above, and showState maps them back the same
    // way: 0 for a bug, 1 for a feature. Reordering the segments means changing both places.
    connect(m_type, &SegmentedChoice::selected, this, [this](int index) {
        m_controller.chooseType(index == 1 ? FeedbackType::feature : FeedbackType::bug);
    });

    m_errorBanner = new MessageBanner(MessageBanner::Kind::error);
    m_errorBanner->setObjectName(u"feedback.validationError"_s);
    form->addWidget(m_errorBanner);
    m_warningBanner = new MessageBanner(MessageBanner::Kind::warning);
    m_warningBanner->setObjectName(u"feedback.warning"_s);
    // Both banners wear the error colour.
    m_warningBanner->setTone(ThemeRole::error);
    m_retry = m_warningBanner->addAction(u"Retry"_s);
    m_retry->setObjectName(u"feedback.retry"_s);
    form->addWidget(m_warningBanner);
    // Retry starts the same submission as the submit button, with the draft as it is at the click.
    connect(m_retry, &QPushButton::clicked, this,
            [this] { start(u"Sending feedback"_s, m_controller.submit()); });

    m_titleField = new QLineEdit;
    m_titleField->setObjectName(u"feedback.titleField"_s);
    form->addWidget(
        column(fieldLabel(u"Title"_s, m_titleField), m_titleField, u"feedback.titleRow"_s));
    // QLineEdit::textEdited fires for the user's edits but not for setText, so this field needs no
    // guard against showTexts.
    connect(m_titleField, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_controller.setText(FeedbackText::title, text); });

    // The bug and the feature texts are both built once and stay alive; showState shows one group
    // at a time, so switching the type rebuilds nothing.
    m_bugTexts = new QWidget;
    m_bugTexts->setObjectName(u"feedback.bugTexts"_s);
    auto *bug = new QVBoxLayout(m_bugTexts);
    bug->setContentsMargins(0, 0, 0, 0);
    bug->setSpacing(16);
    ComposerField *actual = longTextField(
        FeedbackText::bugActual, 4, 8,
        u"Example: I clicked Load on the Notes MCP server and it stayed on Starting."_s);
    actual->setObjectName(u"feedback.bugActual"_s);
    ComposerField *expected = longTextField(FeedbackText::bugExpected, 3, 8, {});
    expected->setObjectName(u"feedback.bugExpected"_s);
    ComposerField *steps = longTextField(FeedbackText::bugSteps, 4, 8, {});
    steps->setObjectName(u"feedback.bugSteps"_s);
    bug->addWidget(column(fieldLabel(u"What happened?"_s, actual), actual, {}));
    bug->addWidget(column(fieldLabel(u"What did you expect?"_s, expected), expected, {}));
    bug->addWidget(column(fieldLabel(u"Steps to reproduce"_s, steps), steps, {}));
    form->addWidget(m_bugTexts);

    m_featureTexts = new QWidget;
    m_featureTexts->setObjectName(u"feedback.featureTexts"_s);
    auto *feature = new QVBoxLayout(m_featureTexts);
    feature->setContentsMargins(0, 0, 0, 0);
    feature->setSpacing(16);
    ComposerField *problem =
        longTextField(FeedbackText::featureProblem, 4, 8,
                      u"Example: I often compare two agent runs and want to see what changed."_s);
    problem->setObjectName(u"feedback.featureProblem"_s);
    ComposerField *requested = longTextField(FeedbackText::featureRequestedBehavior, 3, 8, {});
    requested->setObjectName(u"feedback.featureRequestedBehavior"_s);
    ComposerField *why = longTextField(FeedbackText::featureWhyItMatters, 3, 8, {});
    why->setObjectName(u"feedback.featureWhyItMatters"_s);
    feature->addWidget(
        column(fieldLabel(u"What workflow should this improve?"_s, problem), problem, {}));
    feature->addWidget(column(fieldLabel(u"Requested behavior"_s, requested), requested, {}));
    feature->addWidget(column(fieldLabel(u"Why it matters"_s, why), why, {}));
    form->addWidget(m_featureTexts);

    // The area beside the severity or the priority.
    auto *choices = new QHBoxLayout;
    choices->setSpacing(24);
    m_area = new AreaChoice;
    m_area->setObjectName(u"feedback.area"_s);
    // The items come from the same list in which showState looks up the index, so position and
    // value agree.
    m_area->addItems(FeedbackPageController::areas());
    m_area->setMinimumWidth(220);
    m_areaLabel = fieldLabel(u"Affected area"_s, m_area);
    choices->addWidget(column(m_areaLabel, m_area, u"feedback.areaColumn"_s), 1, Qt::AlignTop);
    // QComboBox::activated is sent only when the user picks an item, not when showState sets the
    // index.
    connect(m_area, &QComboBox::activated, this,
            [this](int index) { m_controller.chooseArea(m_area->itemText(index)); });

    m_severity = new SegmentedChoice(FeedbackPageController::severities());
    m_severity->setObjectName(u"feedback.severity"_s);
    m_severityLabel = fieldLabel(u"Severity"_s, m_severity);
    m_severityColumn = column(m_severityLabel, m_severity, u"feedback.severityColumn"_s);
    choices->addWidget(m_severityColumn, 0, Qt::AlignTop);
    connect(m_severity, &SegmentedChoice::selected, this, [this](int index) {
        // The segments were made from the same list, so the index fits; value would give an empty
        // string for one out of range.
        m_controller.chooseSeverity(FeedbackPageController::severities().value(index));
    });
    m_priority = new SegmentedChoice(FeedbackPageController::priorities());
    m_priority->setObjectName(u"feedback.priority"_s);
    m_priorityLabel = fieldLabel(u"Priority"_s, m_priority);
    m_priorityColumn = column(m_priorityLabel, m_priority, u"feedback.priorityColumn"_s);
    choices->addWidget(m_priorityColumn, 0, Qt::AlignTop);
    connect(m_priority, &SegmentedChoice::selected, this, [this](int index) {
        m_controller.choosePriority(FeedbackPageController::priorities().value(index));
    });
    form->addLayout(choices);

    m_contactField = new QLineEdit;
    m_contactField->setObjectName(u"feedback.contactEmail"_s);
    // These are hints for input methods such as on-screen keyboards; they do not check what is
    // typed.
    m_contactField->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    form->addWidget(column(fieldLabel(u"Contact email"_s, m_contactField), m_contactField,
                           u"feedback.contactRow"_s));
    connect(m_contactField, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_controller.setText(FeedbackText::contactEmail, text);
    });
    // Takes up the spare height in a tall window, so the rows stay together at the top.
    form->addStretch(1);

    m_formView->setWidget(canvas);
    // Set before the event filter is installed, because the filter leads to alignFormWithHeader,
    // which uses the canvas without a null check.
    m_formCanvas = canvas;
    m_formView->verticalScrollBar()->installEventFilter(this);
    return m_formView;
}

QWidget *FeedbackPage::buildConfirmation()
{
    m_confirmationView = new QWidget;
    m_confirmationView->setObjectName(u"feedback.confirmation"_s);
    auto *outer = new QVBoxLayout(m_confirmationView);
    outer->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    auto *inner = new QVBoxLayout;
    inner->setSpacing(10);
    auto *check = new IconView(u"check_circle"_s, ThemeRole::green, 56);
    check->setObjectName(u"feedback.sentIcon"_s);
    m_confirmationTitle = roleLabel(u"Feedback sent"_s, {22, QFont::DemiBold, ThemeRole::onSurface},
                                    u"feedback.sentTitle"_s);
    m_thanks = roleLabel(u"Thanks. Your report was submitted."_s,
                         {14, QFont::Normal, ThemeRole::onSurfaceVariant}, u"feedback.thanks"_s);
    m_reference =
        roleLabel({}, {14, QFont::Normal, ThemeRole::onSurfaceVariant}, u"feedback.reference"_s);
    // The reference is what the user quotes when asking about the report.
    m_reference->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The three texts wrap and centre alike, so a long reference grows downwards and does not
    // widen the page.
    for (QLabel *label : {m_confirmationTitle, m_thanks, m_reference}) {
        label->setAlignment(Qt::AlignHCenter);
        label->setWordWrap(true);
    }
    m_sendAnother = lookedButton(new QPushButton(u"Send another"_s), ButtonLook::outlined,
                                 u"feedback.sendAnother"_s);
    m_confirmationBack = lookedButton(new QPushButton(u"Back to workspace"_s), ButtonLook::raised,
                                      u"feedback.confirmationBack"_s);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    buttons->addWidget(m_sendAnother);
    buttons->addWidget(m_confirmationBack);
    buttons->addStretch(1);
    inner->addWidget(check, 0, Qt::AlignHCenter);
    inner->addSpacing(6);
    inner->addWidget(m_confirmationTitle);
    inner->addWidget(m_thanks);
    inner->addWidget(m_reference);
    inner->addSpacing(14);
    inner->addLayout(buttons);
    // The spare height is split 2 to 3, which puts the block a little above the middle: of 500
    // spare pixels, 200 go above it and 300 below.
    outer->addStretch(2);
    outer->addLayout(inner);
    outer->addStretch(3);
    connect(m_sendAnother, &QPushButton::clicked, &m_controller,
            &FeedbackPageController::sendAnother);
    connect(m_confirmationBack, &QPushButton::clicked, &m_controller,
            &FeedbackPageController::back);
    return m_confirmationView;
}

void FeedbackPage::buildFooter(QLayout *page)
{
    m_footer = new QWidget;
    m_footer->setObjectName(u"feedback.footer"_s);
    auto *stack = new QVBoxLayout(m_footer);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    stack->addWidget(divider);
    QWidget *content = nullptr;
    stack->addWidget(
        columnHolder(u"feedback.actions"_s, QMargins(kPageMargin, 12, kPageMargin, 14), &content));
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    m_footerStatus =
        roleLabel({}, {13, QFont::Normal, ThemeRole::onSurfaceVariant}, u"feedback.footerStatus"_s);
    // The status takes all the spare width and so pushes the two buttons to the right end of the
    // row.
    row->addWidget(m_footerStatus, 1);
    m_discard =
        lookedButton(new QPushButton(u"Discard draft"_s), ButtonLook::text, u"feedback.discard"_s);
    m_submit =
        new ProgressButton(PaneFonts::icon(u"send"_s, ThemeRole::onPrimary), u"Submit feedback"_s);
    lookedButton(m_submit, ButtonLook::raised, u"feedback.submit"_s);
    row->addWidget(m_discard);
    row->addWidget(m_submit);
    page->addWidget(m_footer);
    connect(m_discard, &QPushButton::clicked, this,
            [this] { start(u"Discarding the feedback draft"_s, m_controller.discard()); });
    connect(m_submit, &QPushButton::clicked, this,
            [this] { start(u"Sending feedback"_s, m_controller.submit()); });
}

// Searches the few long fields in turn. The title and the contact email have line edits of their
// own and are not registered here, so asking for them gives null.
ComposerField *FeedbackPage::textField(FeedbackText which) const
{
    for (const auto &[text, field] : m_textFields) {
        if (text == which) {
            return field;
        }
    }
    return nullptr;
}

// Compares by address and gives null for a widget that never went through fieldLabel.
QLabel *FeedbackPage::labelOf(const QWidget *field) const
{
    for (const auto &[owner, label] : m_labels) {
        if (owner == field) {
            return label;
        }
    }
    return nullptr;
}

// The task is moved into the controller's tasks and the page keeps no handle on it; what the page
// shows of the work comes back through the controller's state.
void FeedbackPage::start(const QString &what, QCoro::Task<> task)
{
    m_controller.tasks().start(what, std::move(task));
}

// The shortcut can fire with any view in front, so unlike the submit button, which is hidden or
// disabled when it does not apply, it has to ask first. During loading or on the confirmation it
// does nothing.
void FeedbackPage::submitFromKeyboard()
{
    if (m_body->currentWidget() == m_formView && m_controller.canSubmit()) {
        start(u"Sending feedback"_s, m_controller.submit());
    }
}

// Runs on each changed signal, which may come while the user is typing, so repeating it must
// disturb nothing: texts are written only where they differ, and the focus is given once.
void FeedbackPage::showState()
{
    const FeedbackPageState &state = m_controller.state();
    const bool loading = state.loading;
    const bool sent = state.sent();
    const bool busy = state.submitting;
    const bool bugReport = state.form.type == FeedbackType::bug;
    const QString status = m_controller.draftStatus();

    m_headerStatus->setText(status);
    m_headerStatus->setVisible(!sent);
    // Loading wins over sent, and the form is shown only when neither holds.
    QWidget *body = loading ? m_loadingView
                    : sent  ? m_confirmationView
                            : static_cast<QWidget *>(m_formView);
    if (m_body->currentWidget() != body) {
        m_body->setCurrentWidget(body);
    }
    m_footer->setVisible(body == m_formView);
    // The flag limits this to the form's first showing. When the form returns after a
    // confirmation, the focus is not moved here.
    if (body == m_formView && !m_formShownOnce) {
        m_formShownOnce = true;
        // Typing can start at once, and Ctrl+Enter reaches the page.
        if (!isAncestorOf(QApplication::focusWidget())) {
            m_titleField->setFocus(Qt::OtherFocusReason);
        }
    }
    m_footerStatus->setText(status);

    showTexts();
    m_type->setSelectedIndex(bugReport ? 0 : 1);
    m_bugTexts->setVisible(bugReport);
    m_featureTexts->setVisible(!bugReport);
    {
        // The blocker lives until the closing brace, so the drop-down is silent for this one call
        // and an index set from the state is not announced as a choice.
        const QSignalBlocker blocker(m_area);
        m_area->setCurrentIndex(indexIn(FeedbackPageController::areas(), state.form.area));
    }
    m_severity->setSelectedIndex(
        indexIn(FeedbackPageController::severities(), state.form.bugSeverity));
    m_priority->setSelectedIndex(
        indexIn(FeedbackPageController::priorities(), state.form.featurePriority));
    m_severityColumn->setVisible(bugReport);
    m_priorityColumn->setVisible(!bugReport);

    m_errorBanner->setText(state.validationError);
    m_errorBanner->setVisible(!state.validationError.isEmpty());
    m_warningBanner->setText(state.warning);
    m_warningBanner->setVisible(!state.warning.isEmpty());
    const bool bannerShown = !state.validationError.isEmpty() || !state.warning.isEmpty();
    // Scrolls only when a banner appears where none was: going from no message to an error reveals
    // it, while a changed message or a second banner leaves the user's scroll position alone.
    if (bannerShown && !m_bannerShown) {
        revealBanners();
    }
    m_bannerShown = bannerShown;

    // Nothing in the form can be edited while it is being sent, so the fields keep showing what
    // was submitted.
    for (QWidget *input :
         {static_cast<QWidget *>(m_type), static_cast<QWidget *>(m_titleField),
          static_cast<QWidget *>(m_area), static_cast<QWidget *>(m_severity),
          static_cast<QWidget *>(m_priority), static_cast<QWidget *>(m_contactField)}) {
        input->setEnabled(!busy);
    }
    for (const auto &[which, field] : std::as_const(m_textFields)) {
        field->setEnabled(!busy);
    }
    m_retry->setEnabled(!busy);
    m_discard->setEnabled(!busy);
    m_submit->setBusy(busy);
    m_submit->setText(busy ? u"Sending..."_s : u"Submit feedback"_s);
    m_submit->setEnabled(!busy);

    const QString reference = state.sentReference.value_or(QString());
    // Without a reference the label would read only "Reference: ", so it is hidden in that case.
    m_reference->setText(u"Reference: "_s + reference);
    m_reference->setVisible(!reference.isEmpty());
}

// Copies the draft into the fields. The flag can be a plain bool because the change signals arrive
// during the set calls, before it is lowered again.
void FeedbackPage::showTexts()
{
    const FeedbackDraft &form = m_controller.state().form;
    m_showingTexts = true;
    // Setting a text again, even the same one, would reset the cursor and the undo history, so a
    // field that already agrees with the draft is left alone.
    if (m_titleField->text() != form.title) {
        m_titleField->setText(form.title);
    }
    if (m_contactField->text() != form.contactEmail) {
        m_contactField->setText(form.contactEmail);
    }
    for (const auto &[which, field] : std::as_const(m_textFields)) {
        const QString text = FeedbackPageController::textOf(form, which);
        if (field->toPlainText() != text) {
            field->setPlainText(text);
        }
    }
    m_showingTexts = false;
}

void FeedbackPage::revealBanners()
{
    // After the banner has been laid out, so that its place is known.
    QTimer::singleShot(0, this, [this] {
        // With both banners up, the error is the one scrolled to.
        QWidget *banner =
            m_errorBanner->isVisible() ? static_cast<QWidget *>(m_errorBanner) : m_warningBanner;
        // The banner may have been hidden between the request and this call, or another view may
        // be in front; isVisible is false in both cases. The 16 is the space kept above or below
        // the banner.
        if (banner->isVisible()) {
            m_formView->ensureWidgetVisible(banner, 0, 16);
        }
    });
}

void FeedbackPage::alignFormWithHeader()
{
    // The canvas ends where the scroll bar begins; its right margin gives the bar's width back,
    // so the column is centred in the same width as the header's.
    const QScrollBar *bar = m_formView->verticalScrollBar();
    // A hidden bar keeps its last width, so visibility decides whether it counts.
    const int barWidth = bar->isVisible() ? bar->width() : 0;
    QMargins margins = m_formCanvas->layout()->contentsMargins();
    // With a bar 14 wide the right margin becomes 24 - 14 = 10, and without a bar it is 24 again.
    // A bar wider than the margin gives 0, not a negative margin.
    margins.setRight(std::max(0, kPageMargin - barWidth));
    m_formCanvas->layout()->setContentsMargins(margins);
}

bool FeedbackPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_formView->verticalScrollBar()
        && (event->type() == QEvent::Show || event->type() == QEvent::Hide
            || event->type() == QEvent::Resize)) {
        // Appearing, disappearing and resizing are the moments at which the bar's share of the
        // width changes.
        alignFormWithHeader();
    }
    // The events are only observed: they are passed on and still reach the scroll bar.
    return QWidget::eventFilter(watched, event);
}

// Reads the current theme and rebuilds the style sheets from it. The colours stand in the sheets
// as fixed values, so without another run they would stay those of the old theme.
void FeedbackPage::restyle()
{
    const ThemeRoles &roles = ThemeRoles::current();
    // The search goes through all descendants, including labels that other widgets made for
    // themselves; those carry no role and keep their own colours.
    for (QLabel *label : findChildren<QLabel *>()) {
        const QVariant role = label->property(kTextRole);
        if (role.isValid()) {
            label->setStyleSheet(u"color: "_s + cssRgba(roles.color(ThemeRole(role.toInt())))
                                 + u";"_s);
        }
    }
    for (QPushButton *button : findChildren<QPushButton *>()) {
        const QVariant look = button->property(kButtonLook);
        if (look.isValid()) {
            ButtonStyle::apply(button, ButtonLook(look.toInt()));
        }
    }
    m_close->setStyleSheet(
        u"QToolButton { border: none; border-radius: 18px; padding: 6px; }"
        " QToolButton:hover { background: %1; }"_s.arg(cssRgba(roles.surfaceContainerHigh)));
    // The scroll area's canvas shows the page's surface through it.
    m_formView->viewport()->setAutoFillBackground(false);
    // QScrollArea::setWidget turns this on for its widget, so it has to be turned off after
    // buildForm has set the canvas.
    m_formView->widget()->setAutoFillBackground(false);
}

void FeedbackPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Other changes, such as a new font or language, leave the colours as they are.
    if (event->type() == QEvent::PaletteChange) {
        restyle();
    }
}

void FeedbackPage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Paints the surface behind everything, including the form, whose viewport and canvas do not
    // fill their own background.
    painter.fillRect(rect(), ThemeRoles::current().surface);
}

} // namespace tovrin::ui
