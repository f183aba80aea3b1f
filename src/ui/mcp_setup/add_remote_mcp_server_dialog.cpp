/*
 * Collects an address, a name and an id in three fields while m_state holds the values that count.
 * Typing goes into the state, and showState writes back whatever the state made of it, along with
 * its error text. Enter in the last field and the "Create JSON" button both go through submit, so
 * they run the same checks. The draft then leaves the dialog as a list of three strings, which ask
 * turns back into a draft for its caller.
 */
#include "ui/mcp_setup/add_remote_mcp_server_dialog.h"

#include "ui/mcp_setup/mcp_setup_region.h"
#include "ui/widgets/modal_dialog.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/theme_roles.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

// Uses two grid rows, the label in row and the field in row + 1, so the caller must keep the
// second one free. The label's text is also the field's accessible name.
QLineEdit *labelledField(const QString &label, const QString &objectName, QGridLayout *grid,
                         int row, int column, QWidget *parent)
{
    QLabel *title = mcpSetupLabel(
        label, TextStyle{.pixelSize = 12, .role = ThemeRole::onSurfaceVariant}, parent);
    auto *field = new QLineEdit(parent);
    field->setObjectName(objectName);
    field->setAccessibleName(label);
    title->setBuddy(field);
    grid->addWidget(title, row, column);
    grid->addWidget(field, row + 1, column);
    return field;
}

} // namespace

AddRemoteMcpServerDialog::AddRemoteMcpServerDialog(QSet<QString> existingIds, QWidget *parent)
    : QWidget(parent)
    , m_state(std::move(existingIds))
{
    setObjectName(u"mcp_url.body"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(4);
    m_url = labelledField(u"MCP URL"_s, u"mcp-url-input"_s, grid, 0, 0, this);
    // The helper placed the field in one column. It is taken out and added again across both, so
    // that the address is as wide as the two fields below it.
    grid->removeWidget(m_url);
    grid->addWidget(m_url, 1, 0, 1, 2);
    m_url->setPlaceholderText(u"https://example.com/mcp"_s);
    m_url->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
    // Row 2 holds nothing but this gap: the address uses rows 0 and 1, the name and id rows 3 and
    // 4.
    grid->setRowMinimumHeight(2, 6);
    m_displayName =
        labelledField(u"Display name"_s, u"mcp-url-display-name-input"_s, grid, 3, 0, this);
    m_serverId = labelledField(u"Server ID"_s, u"mcp-url-server-id-input"_s, grid, 3, 1, this);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);
    m_error = mcpSetupLabel(QString(), TextStyle{.pixelSize = 12}, this);
    m_error->setObjectName(u"mcp_url.error"_s);
    m_error->setWordWrap(true);
    m_error->hide();
    column->addWidget(m_error);

    // Listens to textChanged, not textEdited, so an address set by code also updates the name and
    // id.
    connect(m_url, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_state.handleUrlChanged(text);
        showState();
    });
    // textEdited is not emitted for setText, so values that showState fills in are not mistaken
    // for the user's own name or id.
    connect(m_displayName, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_state.setDisplayName(text); });
    connect(m_serverId, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_state.setServerId(text); });
    // With the Tab reason a line edit selects its text on focus, so typing replaces a name that
    // was filled in.
    connect(m_url, &QLineEdit::returnPressed, this,
            [this] { m_displayName->setFocus(Qt::TabFocusReason); });
    connect(m_displayName, &QLineEdit::returnPressed, this,
            [this] { m_serverId->setFocus(Qt::TabFocusReason); });
    connect(m_serverId, &QLineEdit::returnPressed, this, [this] {
        if (const std::optional<RemoteMcpServerDraft> draft = submit()) {
            Q_EMIT submitted(*draft);
        }
    });
    restyle();
}

std::optional<RemoteMcpServerDraft> AddRemoteMcpServerDialog::submit()
{
    // The state is shown whether or not the checks passed, so the error label matches their latest
    // outcome.
    std::optional<RemoteMcpServerDraft> draft = m_state.submit();
    showState();
    return draft;
}

void AddRemoteMcpServerDialog::showState()
{
    // The fields show what the state holds; only the user's own typing reaches it back.
    if (m_displayName->text() != m_state.displayName()) {
        // Reached only when the text differs, because setText moves the cursor to the end, which
        // would disturb someone typing in the middle.
        const QSignalBlocker quiet(m_displayName);
        m_displayName->setText(m_state.displayName());
    }
    if (m_serverId->text() != m_state.serverId()) {
        const QSignalBlocker quiet(m_serverId);
        m_serverId->setText(m_state.serverId());
    }
    m_error->setText(m_state.error());
    m_error->setVisible(!m_state.error().isEmpty());
}

// The colour is written into the style sheet as plain text and does not follow the theme by
// itself, so it is built again on each palette change.
void AddRemoteMcpServerDialog::restyle()
{
    m_error->setStyleSheet(u"color: "_s + cssRgba(ThemeRoles::current().error) + u";"_s);
}

void AddRemoteMcpServerDialog::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        restyle();
    }
}

ModalDialog *AddRemoteMcpServerDialog::create(QSet<QString> existingIds)
{
    auto *body = new AddRemoteMcpServerDialog(std::move(existingIds));
    auto *dialog = new ModalDialog(u"Add from MCP URL"_s, body);
    dialog->setObjectName(u"mcp_url.dialog"_s);
    // Limits the width to kWidth; QWIDGETSIZE_MAX is Qt's value for no limit on the height.
    dialog->setMaximumDialogSize(QSize(kWidth, QWIDGETSIZE_MAX));
    QPushButton *cancel = dialog->addButton(u"Cancel"_s, ModalDialog::ButtonKind::text);
    cancel->setObjectName(u"mcp_url.cancel"_s);
    QPushButton *createButton =
        dialog->addButton(u"Create JSON"_s, ModalDialog::ButtonKind::filled);
    createButton->setObjectName(u"mcp_url.create"_s);
    createButton->setIcon(PaneFonts::icon(u"data_object"_s, ThemeRole::onPrimary));
    // Qt lets a default button in a dialog answer Enter. Here Enter belongs to the fields, where
    // it moves on from the first two, so the button must not take it.
    createButton->setAutoDefault(false);
    createButton->setDefault(false);
    // ask reads these strings by position, so the order of id, name and address must stay the same
    // in both places.
    const auto answer = [dialog](const RemoteMcpServerDraft &draft) {
        dialog->finish(QStringList{draft.serverId, draft.displayName, draft.url});
    };
    QObject::connect(body, &AddRemoteMcpServerDialog::submitted, dialog, answer);
    QObject::connect(createButton, &QPushButton::clicked, dialog, [body, answer] {
        // Without a draft the dialog stays open with the error in view.
        if (const std::optional<RemoteMcpServerDraft> draft = body->submit()) {
            answer(*draft);
        }
    });
    QObject::connect(cancel, &QPushButton::clicked, dialog, &ModalDialog::cancel);
    dialog->setInitialFocus(body->urlField());
    return dialog;
}

// Gives null when the dialog's content is some other widget; the dialog itself must not be null.
AddRemoteMcpServerDialog *AddRemoteMcpServerDialog::bodyOf(ModalDialog *dialog)
{
    return qobject_cast<AddRemoteMcpServerDialog *>(dialog->content());
}

QCoro::Task<std::optional<RemoteMcpServerDraft>>
AddRemoteMcpServerDialog::ask(QWidget *host, QSet<QString> existingIds)
{
    ModalDialog *dialog = create(std::move(existingIds));
    const std::optional<QVariant> answer = co_await ModalDialog::run(host, dialog);
    // No answer means that the dialog ended without a draft, for example through "Cancel".
    if (!answer) {
        co_return std::nullopt;
    }
    const QStringList parts = answer->toStringList();
    // The reads by index below need exactly the three strings that create sends; an answer of
    // another shape counts as none.
    if (parts.size() != 3) {
        co_return std::nullopt;
    }
    co_return RemoteMcpServerDraft{parts.at(0), parts.at(1), parts.at(2)};
}

} // namespace tovrin::ui
