/*
 * Shows the controller's authentication profiles as a list beside an edit form, and sends clicks
 * and typing back to the controller. The controller holds the profiles, the selection and the form
 * texts, while the widgets here only mirror them. Its changed signal leads to showState, which
 * updates the buttons and status, matches the rows to the profiles and refills the form when the
 * form revision has moved on. Since filling a widget can look like an edit, m_filling marks the
 * time in which field changes must not be reported back.
 */
#include "ui/settings/auth_profiles_section.h"

#include "controllers/settings/auth_profiles_section_controller.h"
#include "platform/secret_protector.h"
#include "services/task_scope.h"
#include "ui/settings/auth_profile_row.h"
#include "ui/widgets/busy_ring.h"
#include "ui/widgets/theme_roles.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

constexpr int kListWidth = 300;
constexpr int kPageMargin = 24;

// The label comes back without a parent, so the caller has to put it into a layout or stacked
// widget that takes ownership.
QLabel *makeLabel(const QString &text, const TextStyle &style, const QString &objectName)
{
    auto *label = new QLabel(text);
    label->setObjectName(objectName);
    label->setFont(style.apply(label->font()));
    label->setWordWrap(true);
    return label;
}

// A panel with a rounded border in the outline colour of the theme in use.
class BorderedPanel final : public QWidget
{
public:
    explicit BorderedPanel(const QString &objectName) { setObjectName(objectName); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The colour is read at each paint, so a change of theme shows with the next repaint.
        painter.setPen(QPen(ThemeRoles::current().outlineVariant, 1));
        painter.setBrush(Qt::NoBrush);
        // A pen one unit wide is centred on its path, so the half-unit inset keeps the whole
        // stroke inside the widget: at a width of 300 the path runs from 0.5 to 299.5 and the
        // stroke covers 0 to 300.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
};

// Puts a text into a field only when it differs, so the caret stays where it is.
void fill(QLineEdit *field, const QString &text)
{
    if (field->text() != text) {
        field->setText(text);
    }
}

} // namespace

// Only a reference to the controller is kept, so it must outlive the section. Both panels have to
// be built before the first showState, which touches widgets from each of them.
AuthProfilesSection::AuthProfilesSection(AuthProfilesSectionController &controller, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(u"settings.page.auth"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kPageMargin, 4, kPageMargin, kPageMargin);
    column->setSpacing(10);
    column->addWidget(makeLabel(u"Authentication Profiles"_s,
                                TextStyle{.pixelSize = 20, .weight = QFont::DemiBold},
                                u"auth.title"_s));
    QLabel *description =
        makeLabel(u"Create reusable auth profiles and attach them to MCP servers. "_s
                      + platform::secretsAtRestSentence(),
                  TextStyle{.pixelSize = 13}, u"auth.description"_s);
    description->setProperty("tovrinRole", u"secondary"_s);
    column->addWidget(description);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_refresh = new QPushButton(u"Refresh"_s);
    m_refresh->setObjectName(u"auth.refresh"_s);
    m_save = new QPushButton(u"Save Profiles"_s);
    m_save->setObjectName(u"auth.save"_s);
    for (QPushButton *button : {m_refresh, m_save}) {
        // Inside a dialog, an auto-default button could be pressed by Enter typed in one of the
        // fields.
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
    m_status = makeLabel(QString(), TextStyle{.pixelSize = 13}, u"auth.status"_s);
    column->addWidget(m_status);

    auto *panels = new QHBoxLayout;
    panels->setSpacing(12);
    panels->addWidget(buildListPanel());
    panels->addWidget(buildDetailsPanel(), 1);
    column->addLayout(panels, 1);

    connect(m_refresh, &QPushButton::clicked, this, [this] {
        m_controller.tasks().start(u"Loading auth profiles"_s, m_controller.loadAuthProfiles());
    });
    connect(m_save, &QPushButton::clicked, this, [this] {
        m_controller.tasks().start(u"Saving auth profiles"_s, m_controller.saveAuthProfiles());
    });
    connect(&m_controller, &AuthProfilesSectionController::changed, this,
            &AuthProfilesSection::showState);
    // The controller may already hold profiles, and no changed signal is coming for those, so the
    // present state is shown once by hand.
    showState();
}

AuthProfilesSection::~AuthProfilesSection() = default;

// Stacks the actions, spinner, empty notice and scrolling rows in one column. No rows are made
// here: syncRows adds them through m_rowsLayout, and showState decides whether the spinner and the
// notice are visible.
QWidget *AuthProfilesSection::buildListPanel()
{
    auto *panel = new BorderedPanel(u"auth.list_panel"_s);
    panel->setFixedWidth(kListWidth);
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);
    auto *actions = new QHBoxLayout;
    m_add = new QPushButton(u"Add"_s, panel);
    m_add->setObjectName(u"auth.add"_s);
    m_remove = new QPushButton(u"Remove"_s, panel);
    m_remove->setObjectName(u"auth.remove"_s);
    for (QPushButton *button : {m_add, m_remove}) {
        button->setAutoDefault(false);
        actions->addWidget(button);
    }
    actions->addStretch(1);
    column->addLayout(actions);
    connect(m_add, &QPushButton::clicked, this, [this] { m_controller.addAuthProfile(); });
    connect(m_remove, &QPushButton::clicked, this,
            [this] { m_controller.removeSelectedAuthProfile(); });

    m_spinner = new BusyRing(20, panel);
    m_spinner->setObjectName(u"auth.spinner"_s);
    column->addWidget(m_spinner, 0, Qt::AlignHCenter);
    m_empty =
        makeLabel(u"No auth profiles configured."_s, TextStyle{.pixelSize = 13}, u"auth.empty"_s);
    m_empty->setProperty("tovrinRole", u"secondary"_s);
    column->addWidget(m_empty);

    auto *rows = new QWidget;
    m_rowsLayout = new QVBoxLayout(rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(4);
    // The stretch stays last and holds the rows at the top. With two rows it is item 2, and a
    // third row inserted at index 2 pushes it to 3.
    m_rowsLayout->addStretch(1);
    auto *scroll = new QScrollArea(panel);
    scroll->setObjectName(u"auth.rows"_s);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    rows->setAutoFillBackground(false);
    scroll->setWidget(rows);
    column->addWidget(scroll, 1);
    return panel;
}

// Builds a stack of two pages whose order showState relies on: page 0 is the hint for no
// selection, page 1 the scrolling form. The inputs exist from the start and are refilled for each
// profile instead of being rebuilt.
QWidget *AuthProfilesSection::buildDetailsPanel()
{
    auto *panel = new BorderedPanel(u"auth.details_panel"_s);
    auto *outer = new QVBoxLayout(panel);
    // One unit of margin keeps the pages from covering the border that the panel paints.
    outer->setContentsMargins(1, 1, 1, 1);
    m_details = new QStackedWidget(panel);
    outer->addWidget(m_details);

    m_noSelection = makeLabel(u"Select an auth profile to edit."_s, TextStyle{.pixelSize = 13},
                              u"auth.no_selection"_s);
    m_noSelection->setAlignment(Qt::AlignCenter);
    m_details->addWidget(m_noSelection);

    auto *form = new QWidget;
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(6);
    m_detailsTitle =
        makeLabel(u"Profile Details"_s, TextStyle{.pixelSize = 16, .weight = QFont::DemiBold},
                  u"auth.details_title"_s);
    column->addWidget(m_detailsTitle);
    const auto field = [&](const QString &label, QWidget *input, const QString &objectName) {
        input->setObjectName(objectName);
        QLabel *caption = makeLabel(label, TextStyle{.pixelSize = 12}, {});
        // The buddy link ties the caption to its input, so assistive tools can announce the input
        // by that caption.
        caption->setBuddy(input);
        column->addWidget(caption);
        column->addWidget(input);
    };
    m_id = new QLineEdit;
    field(u"Profile ID"_s, m_id, u"auth.field.id"_s);
    m_name = new QLineEdit;
    field(u"Display Name"_s, m_name, u"auth.field.name"_s);
    m_kind = new QComboBox;
    for (const auto &[label, value] : AuthProfilesSectionController::authProfileKinds()) {
        // The label is what the user sees, while the value travels as item data. Edits read that
        // data and showState searches by it, so labels can be reworded without touching stored
        // kinds.
        m_kind->addItem(label, value);
    }
    field(u"Auth Type"_s, m_kind, u"auth.field.kind"_s);
    m_username = new QLineEdit;
    field(u"Username (used for Basic Auth)"_s, m_username, u"auth.field.username"_s);
    m_secret = new QLineEdit;
    m_secret->setEchoMode(QLineEdit::Password);
    // Masked with "•", and kept away from prediction, completion and history.
    m_secret->setStyleSheet(u"lineedit-password-character: 8226;"_s);
    m_secret->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText
                                  | Qt::ImhNoAutoUppercase);
    field(u"Secret / Token / Password"_s, m_secret, u"auth.field.secret"_s);
    m_headerName = new QLineEdit;
    field(u"Header Name (for API key or custom header)"_s, m_headerName,
          u"auth.field.header_name"_s);
    m_envKey = new QLineEdit;
    field(u"Env Key (for stdio MCP launchers)"_s, m_envKey, u"auth.field.env_key"_s);
    m_notes = new QPlainTextEdit;
    // Without this, Tab would insert a tab character and keyboard users could not leave the notes
    // with it.
    m_notes->setTabChangesFocus(true);
    const int line = m_notes->fontMetrics().lineSpacing();
    // The height stays between three and five lines plus 12 for the surroundings: a line spacing
    // of 16 gives 60 to 92.
    m_notes->setMinimumHeight(3 * line + 12);
    m_notes->setMaximumHeight(5 * line + 12);
    field(u"Notes"_s, m_notes, u"auth.field.notes"_s);
    QLabel *note = makeLabel(
        u"HTTP use: bearer/basic/custom profiles inject request headers for HTTP MCP servers. "
        "Stdio use: if Env Key is set, the profile also injects environment variables when "
        "launching local MCP servers."_s,
        TextStyle{.pixelSize = 12}, u"auth.note"_s);
    note->setProperty("tovrinRole", u"secondary"_s);
    column->addWidget(note);
    column->addStretch(1);
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    form->setAutoFillBackground(false);
    scroll->setWidget(form);
    m_details->addWidget(scroll);

    // Typing changes the profile, never the field.
    const auto edit = [this](QLineEdit *input,
                             void (AuthProfilesSectionController::*apply)(const QString &)) {
        // textEdited comes from the user's changes and not from setText, so filling a line edit
        // does not echo back as an edit.
        connect(input, &QLineEdit::textEdited, this, [this, apply](const QString &text) {
            if (!m_filling) {
                (m_controller.*apply)(text);
            }
        });
    };
    edit(m_id, &AuthProfilesSectionController::editProfileId);
    edit(m_name, &AuthProfilesSectionController::editDisplayName);
    edit(m_username, &AuthProfilesSectionController::editUsername);
    edit(m_secret, &AuthProfilesSectionController::editSecret);
    edit(m_headerName, &AuthProfilesSectionController::editHeaderName);
    edit(m_envKey, &AuthProfilesSectionController::editEnvKey);
    // activated fires only for a choice made by the user, so the setCurrentIndex call in showState
    // does not come back here as an edit of the kind.
    connect(m_kind, &QComboBox::activated, this,
            [this](int index) { m_controller.editKind(m_kind->itemData(index).toString()); });
    // Unlike textEdited, textChanged also fires for setPlainText. The m_filling check is therefore
    // essential here: without it, showing another profile would be reported as an edit of its
    // notes.
    connect(m_notes, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_filling) {
            m_controller.editNotes(m_notes->toPlainText());
        }
    });
    return panel;
}

// Matches the number of rows to the number of profiles by adding or dropping at the end, then
// rewrites the content of each row. Going from five profiles to three deletes rows 4 and 3 and
// reuses the others.
void AuthProfilesSection::syncRows()
{
    const QList<AuthProfile> &profiles = m_controller.authProfiles();
    while (m_rows.size() > profiles.size()) {
        // Deleting the widget also takes it out of m_rowsLayout, so no separate removal is needed.
        delete m_rows.takeLast();
    }
    while (m_rows.size() < profiles.size()) {
        auto *row = new AuthProfileRow;
        // The click handler captures this position by value. It stays right for the row's whole
        // life because rows are only added and removed at the end.
        const int index = int(m_rows.size());
        row->setObjectName(u"auth.row.%1"_s.arg(index));
        connect(row, &QAbstractButton::clicked, this,
                [this, index] { m_controller.selectAuthProfile(index); });
        m_rowsLayout->insertWidget(index, row);
        m_rows.append(row);
    }
    // Profiles can move between rows, so none is skipped: after the second of three is removed,
    // row 1 has to show what row 2 showed before.
    for (int i = 0; i < profiles.size(); ++i) {
        m_rows.at(i)->setProfile(profiles.at(i));
        m_rows.at(i)->setSelected(i == m_controller.selectedAuthProfileIndex());
    }
    // Tab goes from the list through the form in the table's order.
    QWidget *previous = m_remove;
    // Each call links one pair, so the chain is built by passing the previous widget along. Two
    // rows give Remove, row 0, row 1, then the ID field; with no rows, Remove leads straight to
    // the ID field. It is redone on each sync because the set of rows may have changed.
    for (AuthProfileRow *row : std::as_const(m_rows)) {
        setTabOrder(previous, row);
        previous = row;
    }
    for (QWidget *input : {static_cast<QWidget *>(m_id), static_cast<QWidget *>(m_name),
                           static_cast<QWidget *>(m_kind), static_cast<QWidget *>(m_username),
                           static_cast<QWidget *>(m_secret), static_cast<QWidget *>(m_headerName),
                           static_cast<QWidget *>(m_envKey), static_cast<QWidget *>(m_notes)}) {
        setTabOrder(previous, input);
        previous = input;
    }
}

// Copies the controller's form texts into the inputs, leaving alone those that already match. The
// kind is not handled here, since showState sets it on each pass.
void AuthProfilesSection::showForm()
{
    const AuthProfileFormTexts &texts = m_controller.formTexts();
    m_filling = true;
    fill(m_id, texts.id);
    fill(m_name, texts.name);
    fill(m_username, texts.username);
    fill(m_secret, texts.secret);
    fill(m_headerName, texts.headerName);
    fill(m_envKey, texts.envKey);
    // setPlainText resets the caret and the undo history, so equal text is left untouched.
    if (m_notes->toPlainText() != texts.notes) {
        m_notes->setPlainText(texts.notes);
    }
    m_filling = false;
    // Remembering the revision lets showState leave the form alone until the controller reports a
    // different one.
    m_shownFormRevision = m_controller.formRevision();
}

// The single path from the controller's state to the widgets, run once at construction and again
// on each changed signal. It works from the full current state, so repeated calls do no harm.
void AuthProfilesSection::showState()
{
    const bool busy = m_controller.authBusy();
    m_refresh->setEnabled(!busy);
    m_save->setEnabled(!busy);
    m_add->setEnabled(!busy);
    // Removing needs a valid selection as well as an idle controller.
    m_remove->setEnabled(!busy && m_controller.hasValidSelection());
    m_status->setText(m_controller.authStatus());
    // Hiding the empty label also frees its place in the column, so the panels move up.
    m_status->setVisible(!m_controller.authStatus().isEmpty());
    m_spinner->setVisible(busy);
    // The notice waits until work has ended, so an empty list is not announced while the spinner
    // is still turning.
    m_empty->setVisible(!busy && m_controller.authProfiles().isEmpty());
    syncRows();

    const std::optional<AuthProfile> selected = m_controller.selectedAuthProfile();
    // The indexes follow the order in which buildDetailsPanel added the pages.
    m_details->setCurrentIndex(selected ? 1 : 0);
    if (m_shownFormRevision != m_controller.formRevision()) {
        showForm();
    }
    if (selected) {
        // The kind choice always shows the profile's kind.
        const int kind = m_kind->findData(selected->kind);
        // findData gives -1 for a kind that is not among the choices, and that index leaves the
        // box without a current item instead of showing a wrong kind.
        m_kind->setCurrentIndex(kind);
    }
}

} // namespace tovrin::ui
