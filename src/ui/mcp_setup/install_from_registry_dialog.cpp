/*
 * Offers registry packages in a stack of three pages: a spinner, a notice that the registry is
 * unavailable, and a searchable list beside the details of one package. Searches and clicks go to
 * m_state, and its changed signal brings showState, which redraws the page for the current phase.
 * Each redraw also reports whether installing is possible, which create ties to the "Install"
 * button. Loading starts at the end of the constructor, once the pages exist and the signal is
 * connected. The chosen configuration is read from the state as the dialog finishes, because the
 * dialog's own answer carries just the server id.
 */
#include "ui/mcp_setup/install_from_registry_dialog.h"

#include "controllers/mcp_setup/mcp_registry_rules.h"
#include "controllers/mcp_setup/mcp_setup_controller.h"
#include "ui/mcp_setup/mcp_server_editor.h"
#include "ui/mcp_setup/mcp_setup_region.h"
#include "ui/widgets/busy_ring.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/icon_view.h"
#include "ui/widgets/modal_dialog.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/pane_layout.h"
#include "ui/widgets/row_highlight.h"
#include "ui/widgets/theme_roles.h"

#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <memory>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

QLabel *heading(const QString &text, QWidget *parent)
{
    QLabel *label =
        mcpSetupLabel(text, TextStyle{.pixelSize = 13, .weight = QFont::DemiBold}, parent);
    return label;
}

// Wraps, because the details area has no horizontal scroll bar and a long line would otherwise be
// cut off.
QLabel *bodyText(QWidget *parent)
{
    QLabel *label = mcpSetupLabel(
        QString(), TextStyle{.pixelSize = 12, .role = ThemeRole::onSurfaceVariant}, parent);
    label->setWordWrap(true);
    return label;
}

// A scroll area whose own background stays transparent, so the dialog's colour shows.
QScrollArea *transparentScroll(const QString &objectName, QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setObjectName(objectName);
    // In a style sheet selector a dot starts a class name, so "registry.rows" has to be written as
    // "registry\.rows" for the # selector to match.
    QString escaped = objectName;
    escaped.replace(u"."_s, u"\\."_s);
    // The three selectors reach the scroll area, its viewport and the content widget. The child
    // steps stop there, so that widgets inside the content keep their own backgrounds.
    scroll->setStyleSheet(u"QScrollArea#%1, QScrollArea#%1 > QWidget, QScrollArea#%1 > QWidget > "
                          "QWidget { background: transparent; }"_s.arg(escaped));
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, which makes wrapped labels fit and lets the
    // horizontal scroll bar stay off.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

} // namespace

RegistryPackageRow::RegistryPackageRow(QWidget *parent)
    : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(10, 7, 10, 7);
    column->setSpacing(2);
    m_name = mcpSetupLabel(QString(), TextStyle{.pixelSize = 13, .weight = QFont::DemiBold}, this);
    m_name->setObjectName(u"registry.row.name"_s);
    m_line = mcpSetupLabel(QString(),
                           TextStyle{.pixelSize = 11, .role = ThemeRole::onSurfaceVariant}, this);
    m_line->setObjectName(u"registry.row.line"_s);
    m_line->setWordWrap(true);
    // The labels cover most of the row. Letting the mouse through makes a press on the text a
    // press on the row itself.
    m_name->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_line->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(m_name);
    column->addWidget(m_line);
}

// Rows are reused for other packages, so this replaces everything the row shows as well as the
// name its click reports. A configured package "abc" reads "abc - Configured", and the accessible
// description repeats that line.
void RegistryPackageRow::setPackage(const QString &packageName, const QString &displayName,
                                    bool configured)
{
    m_packageName = packageName;
    m_name->setText(displayName);
    m_line->setText(configured ? packageName + u" - Configured"_s : packageName);
    setAccessibleName(displayName);
    setAccessibleDescription(m_line->text());
}

void RegistryPackageRow::setSelected(bool selected)
{
    if (selected != m_selected) {
        m_selected = selected;
        update();
    }
}

// The vertical size policy is fixed, so this hint sets the row's height: labels that need 36 still
// give 44, and labels that need 52 give 52.
QSize RegistryPackageRow::sizeHint() const
{
    return {InstallFromRegistryDialog::kListWidth, std::max(44, layout()->sizeHint().height())};
}

void RegistryPackageRow::paintEvent(QPaintEvent *)
{
    // Paints the highlight alone; the text comes from the child labels above it. One pixel is left
    // free at the top and bottom, so the highlights of neighbouring rows do not touch.
    QPainter painter(this);
    paintRowHighlight(painter, rect().adjusted(0, 1, 0, -1), m_selected, hasFocus(), 8);
}

InstallFromRegistryDialog::InstallFromRegistryDialog(McpRegistryCatalogService &catalog,
                                                     McpRegistryInstallService &install,
                                                     std::vector<McpServerConfig> servers,
                                                     QWidget *parent)
    : QWidget(parent)
    , m_state(new InstallFromRegistryDialogState(catalog, install, std::move(servers), this))
{
    setObjectName(u"registry.body"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    // The busy page itself is not kept: showState finds it again as the spinner's parent.
    m_spinner = addBusyPage(m_pages);
    m_spinner->setObjectName(u"registry.spinner"_s);

    m_unavailable = new QWidget(m_pages);
    m_unavailable->setObjectName(u"registry.unavailable"_s);
    auto *unavailable = new QVBoxLayout(m_unavailable);
    unavailable->addStretch(1);
    m_unavailableIcon =
        new IconView(u"cloud_off"_s, ThemeRole::onSurfaceVariant, 40, m_unavailable);
    m_unavailableIcon->setObjectName(u"registry.unavailable.icon"_s);
    unavailable->addWidget(m_unavailableIcon, 0, Qt::AlignHCenter);
    // The labels start with this widget as their parent, and adding them to the layout moves them
    // to the unavailable page.
    QLabel *title = mcpSetupLabel(u"Registry unavailable"_s,
                                  TextStyle{.pixelSize = 16, .weight = QFont::DemiBold}, this);
    title->setObjectName(u"registry.unavailable.title"_s);
    title->setAlignment(Qt::AlignHCenter);
    unavailable->addWidget(title);
    QLabel *line = bodyText(this);
    line->setObjectName(u"registry.unavailable.line"_s);
    line->setText(u"The Tovrinai Registry catalog could not be loaded. Try again later."_s);
    line->setAlignment(Qt::AlignHCenter);
    unavailable->addWidget(line);
    unavailable->addStretch(1);
    m_pages->addWidget(m_unavailable);

    m_ready = buildReadyPage();
    m_pages->addWidget(m_ready);
    column->addWidget(m_pages);

    // The order matters here: showState uses widgets from all three pages, so they are built
    // first, and the connection precedes load so that a change during loading is not missed.
    connect(m_state, &InstallFromRegistryDialogState::changed, this,
            &InstallFromRegistryDialog::showState);
    showState();
    // The continuation is empty because the outcome arrives through the changed signal. Passing
    // this as the context ties the continuation to the widget's lifetime.
    QCoro::connect(m_state->load(), this, [] {});
}

// Besides returning the page, this fills the members that showState, syncRows and showDetails use
// without null checks, so it must run before the first showState.
QWidget *InstallFromRegistryDialog::buildReadyPage()
{
    auto *page = new QWidget(m_pages);
    page->setObjectName(u"registry.ready"_s);
    auto *row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);

    auto *left = new QWidget(page);
    left->setObjectName(u"registry.list"_s);
    left->setFixedWidth(kListWidth);
    auto *leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    leftColumn->setSpacing(8);
    m_search = new QLineEdit(left);
    m_search->setObjectName(u"registry.search"_s);
    m_search->setPlaceholderText(u"Search registry packages"_s);
    m_search->setAccessibleName(u"Search registry packages"_s);
    m_search->setClearButtonEnabled(true);
    m_search->addAction(PaneFonts::icon(u"search"_s, ThemeRole::onSurfaceVariant),
                        QLineEdit::LeadingPosition);
    connect(m_search, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_state->handleSearchChanged(text); });
    // The clear button changes the text without an edit.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        // Typing emits textChanged as well as textEdited. The comparison keeps the same text from
        // being handed to the state a second time.
        if (text != m_state->searchText()) {
            m_state->handleSearchChanged(text);
        }
    });
    leftColumn->addWidget(m_search);
    m_listPages = new QStackedWidget(left);
    auto *rows = new QWidget;
    m_rowsLayout = new QVBoxLayout(rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(2);
    // The stretch stays behind the rows, because syncRows inserts in front of it. It takes the
    // spare height, so a short list stays packed at the top.
    m_rowsLayout->addStretch(1);
    m_listScroll = transparentScroll(u"registry.rows"_s, m_listPages);
    m_listScroll->setWidget(rows);
    m_listPages->addWidget(m_listScroll);
    m_noMatch = bodyText(m_listPages);
    m_noMatch->setObjectName(u"registry.no_match"_s);
    m_noMatch->setText(u"No packages match your search."_s);
    m_noMatch->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_noMatch->setContentsMargins(0, 16, 0, 0);
    m_listPages->addWidget(m_noMatch);
    leftColumn->addWidget(m_listPages, 1);
    row->addWidget(left);

    auto *divider = new QFrame(page);
    divider->setFrameShape(QFrame::VLine);
    divider->setObjectName(u"registry.divider"_s);
    row->addWidget(divider);

    m_details = transparentScroll(u"registry.details"_s, page);
    auto *details = new QWidget;
    auto *detailsColumn = new QVBoxLayout(details);
    detailsColumn->setContentsMargins(0, 0, 8, 0);
    detailsColumn->setSpacing(8);
    m_name =
        mcpSetupLabel(QString(), TextStyle{.pixelSize = 18, .weight = QFont::DemiBold}, details);
    m_name->setObjectName(u"registry.details.name"_s);
    m_name->setWordWrap(true);
    detailsColumn->addWidget(m_name);
    m_summary = bodyText(details);
    m_summary->setObjectName(u"registry.details.summary"_s);
    detailsColumn->addWidget(m_summary);
    m_chipsArea = new QWidget(details);
    m_chipsArea->setObjectName(u"registry.details.chips"_s);
    auto *flow = new FlowLayout(m_chipsArea, 6, 6);
    flow->setContentsMargins(0, 4, 0, 4);
    detailsColumn->addWidget(m_chipsArea);
    // The heading's object name gets a suffix, which leaves the plain name for the text under it:
    // "registry.details.trust.heading" above "registry.details.trust".
    const auto section = [&](const QString &title, const QString &objectName) {
        QLabel *label = heading(title, details);
        label->setObjectName(objectName + u".heading"_s);
        detailsColumn->addWidget(label);
    };
    section(u"Requirements"_s, u"registry.details.requirements"_s);
    m_requirements = bodyText(details);
    m_requirements->setObjectName(u"registry.details.requirements"_s);
    detailsColumn->addWidget(m_requirements);
    section(u"Trust"_s, u"registry.details.trust"_s);
    m_trust = bodyText(details);
    m_trust->setObjectName(u"registry.details.trust"_s);
    detailsColumn->addWidget(m_trust);
    section(u"Generated JSON"_s, u"registry.details.json"_s);
    // Long lines scroll sideways rather than wrap, so the entry reads as it will be saved.
    m_json = new QPlainTextEdit(details);
    m_json->setObjectName(u"registry.details.json"_s);
    m_json->setReadOnly(true);
    m_json->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_json->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_json->setFont(PaneFonts::monospace(12));
    // showDetails makes the box tall enough for the whole entry, so vertical scrolling is left to
    // the details area around it.
    m_json->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    detailsColumn->addWidget(m_json);
    m_configured = bodyText(details);
    m_configured->setObjectName(u"registry.details.configured"_s);
    m_configured->setText(u"This package is already configured. Installing again will create a "
                          "separate server entry."_s);
    detailsColumn->addWidget(m_configured);
    detailsColumn->addStretch(1);
    m_details->setWidget(details);
    row->addWidget(m_details, 1);
    return page;
}

// Can run at any time and as often as needed, since it reads everything from the state and keeps
// nothing but the note that the search field has had its focus. The signal at the end is sent in
// every phase, so the button also follows a change to loading or unavailable.
void InstallFromRegistryDialog::showState()
{
    switch (m_state->phase()) {
    case InstallFromRegistryDialogState::Phase::loading:
        m_pages->setCurrentWidget(m_spinner->parentWidget());
        break;
    case InstallFromRegistryDialogState::Phase::unavailable:
        // A failed request shows the icon in the error colour; an unavailable registry without a
        // failed request keeps the neutral one.
        m_unavailableIcon->setRole(m_state->requestFailed() ? ThemeRole::error
                                                            : ThemeRole::onSurfaceVariant);
        m_pages->setCurrentWidget(m_unavailable);
        break;
    case InstallFromRegistryDialogState::Phase::ready: {
        m_pages->setCurrentWidget(m_ready);
        const std::vector<McpRegistryPackageMetadata> matching = m_state->matchingPackages();
        syncRows(matching);
        // The cast gives both branches one pointer type, as a label and a scroll area pointer have
        // none that the conditional operator would find.
        m_listPages->setCurrentWidget(matching.empty() ? static_cast<QWidget *>(m_noMatch)
                                                       : m_listScroll);
        showDetails();
        // Focus is given once, so later changes such as picking a row do not pull the cursor back
        // to the search field. While the widget is not visible yet, the flag stays unset and
        // showEvent does this instead.
        if (!m_focusedSearch && isVisible()) {
            m_focusedSearch = true;
            m_search->setFocus(Qt::OtherFocusReason);
        }
        break;
    }
    }
    Q_EMIT installableChanged(m_state->installEnabled());
}

void InstallFromRegistryDialog::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Covers a catalog that was ready before the dialog opened. If it is still loading, showState
    // sets the focus when the list appears.
    if (!m_focusedSearch && m_state->phase() == InstallFromRegistryDialogState::Phase::ready) {
        m_focusedSearch = true;
        m_search->setFocus(Qt::OtherFocusReason);
    }
}

// Reuses row widgets by position instead of building the list anew. Going from 5 rows to 3 matches
// drops the last two, and going on to 4 adds one. After both loops there are as many rows as
// matches, which the indexing below relies on.
void InstallFromRegistryDialog::syncRows(const std::vector<McpRegistryPackageMetadata> &matching)
{
    while (m_rows.size() > qsizetype(matching.size())) {
        RegistryPackageRow *row = m_rows.takeLast();
        m_rowsLayout->removeWidget(row);
        row->hide();
        // A click on a row can lead here through the state's changed signal, so a row may still be
        // inside its own handler. It is hidden now and deleted later, when control is back in the
        // event loop.
        row->deleteLater();
    }
    while (m_rows.size() < qsizetype(matching.size())) {
        auto *row = new RegistryPackageRow;
        row->setObjectName(u"registry.row.%1"_s.arg(m_rows.size()));
        // The name is asked for at the click, not captured, because the same row may stand for
        // another package by then.
        connect(row, &QAbstractButton::clicked, this,
                [this, row] { m_state->handleSelect(row->packageName()); });
        // m_rows does not contain the new row yet, so its size is the index just before the
        // stretch: 0 for the first row, 1 for the second.
        m_rowsLayout->insertWidget(int(m_rows.size()), row);
        m_rows.append(row);
    }
    // The selection mark follows the package that would be installed, while showDetails follows
    // the state's shown package. Without a package to install, no row is marked.
    const std::optional<McpRegistryPackageMetadata> shown = m_state->packageToInstall();
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        const McpRegistryPackageMetadata &package = matching[std::size_t(i)];
        RegistryPackageRow *row = m_rows.at(i);
        row->setPackage(package.packageName, package.displayName,
                        m_state->isConfigured(package.packageName));
        row->setSelected(shown && shown->packageName == package.packageName);
    }
}

void InstallFromRegistryDialog::showDetails()
{
    const std::optional<McpRegistryPackageMetadata> package = m_state->shownPackage();
    // With nothing to show, the details keep their previous contents.
    if (!package) {
        return;
    }
    m_name->setText(package->displayName);
    // A summary of nothing but spaces counts as empty, and the package name takes its place.
    m_summary->setText(package->summary.trimmed().isEmpty() ? package->packageName
                                                            : package->summary);
    // Chips are built anew for each package because their number varies. The old ones are hidden
    // at once, since deleteLater leaves them in the area for a while.
    for (McpSetupChipView *view : std::as_const(m_chipViews)) {
        m_chipsArea->layout()->removeWidget(view);
        view->hide();
        view->deleteLater();
    }
    m_chipViews.clear();
    const auto addChip = [this](const QString &label, const QString &value) {
        McpSetupChip chip;
        chip.label = label;
        chip.value = value;
        auto *view = new McpSetupChipView(chip, m_chipsArea);
        // The object name comes from the label, so "Package" gives "registry.chip.package".
        view->setObjectName(u"registry.chip."_s + label.toLower());
        m_chipsArea->layout()->addWidget(view);
        m_chipViews.append(view);
    };
    addChip(u"Package"_s, package->packageName);
    addChip(u"Transport"_s, package->transport);
    addChip(u"Runtime"_s, package->runtime);
    // A missing version and a blank one both end up as an empty string here, and neither gets a
    // chip.
    const QString latest = package->latestStableVersion.value_or(QString()).trimmed();
    if (!latest.isEmpty()) {
        addChip(u"Latest"_s, latest);
    }
    m_requirements->setText(requirementsSummary(package->requirements));
    m_trust->setText(trustSummary(package->trust));
    const QString snippet = m_state->snippetFor(*package);
    // setPlainText drops the selection and the scroll position, so an unchanged entry is left
    // alone when the state repaints.
    if (m_json->toPlainText() != snippet) {
        m_json->setPlainText(snippet);
        // As tall as the entry, plus room for the sideways scroll bar.
        const int lines = int(snippet.count(u'\n')) + 1;
        // Without wrapping, the line count is the number of newlines plus one. With 11 newlines, a
        // line spacing of 15 and a document margin of 4, that is 12 * 15 + 2 * 4 + 4 = 192, plus
        // the scroll bar's height.
        m_json->setFixedHeight(lines * QFontMetrics(m_json->font()).lineSpacing()
                               + 2 * int(m_json->document()->documentMargin())
                               + m_json->horizontalScrollBar()->sizeHint().height() + 4);
    }
    // The note is a hint and does not block anything here: whether "Install" is enabled comes from
    // installEnabled.
    m_configured->setVisible(m_state->isConfigured(package->packageName));
}

void InstallFromRegistryDialog::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        update();
    }
}

ModalDialog *InstallFromRegistryDialog::create(McpRegistryCatalogService &catalog,
                                               McpRegistryInstallService &install,
                                               std::vector<McpServerConfig> servers)
{
    auto *body = new InstallFromRegistryDialog(catalog, install, std::move(servers));
    auto *dialog = new ModalDialog(u"Install from Tovrinai Registry"_s, body);
    dialog->setObjectName(u"registry.dialog"_s);
    // The content is 820 by 540 inside the dialog's margins.
    dialog->setMaximumDialogSize(QSize(820 + 48, QWIDGETSIZE_MAX));
    QPushButton *cancel = dialog->addButton(u"Cancel"_s, ModalDialog::ButtonKind::text);
    cancel->setObjectName(u"registry.cancel"_s);
    QPushButton *installButton = dialog->addButton(u"Install"_s, ModalDialog::ButtonKind::filled);
    installButton->setObjectName(u"registry.install"_s);
    installButton->setIcon(PaneFonts::icon(u"download"_s, ThemeRole::onPrimary));
    // Keeps Enter in the search field from pressing "Install", as it could with a default button
    // in a dialog.
    installButton->setAutoDefault(false);
    installButton->setDefault(false);
    // The body already sent installableChanged while it was being built, before this connection
    // existed, so the first value is copied by hand.
    installButton->setEnabled(body->state().installEnabled());
    QObject::connect(body, &InstallFromRegistryDialog::installableChanged, installButton,
                     &QPushButton::setEnabled);
    QObject::connect(installButton, &QPushButton::clicked, dialog, [dialog, body] {
        // Without a result the click does nothing and the dialog stays open. The answer is just
        // the id; ask takes the full configuration from the body.
        if (const std::optional<McpServerConfig> config = body->state().result()) {
            dialog->finish(config->serverId);
        }
    });
    QObject::connect(cancel, &QPushButton::clicked, dialog, &ModalDialog::cancel);
    dialog->setInitialFocus(body->searchField());
    return dialog;
}

// Gives null when the dialog's content is some other widget; the dialog itself must not be null.
InstallFromRegistryDialog *InstallFromRegistryDialog::bodyOf(ModalDialog *dialog)
{
    return qobject_cast<InstallFromRegistryDialog *>(dialog->content());
}

QCoro::Task<std::optional<McpServerConfig>>
InstallFromRegistryDialog::ask(QWidget *host, McpRegistryCatalogService &catalog,
                               McpRegistryInstallService &install,
                               std::vector<McpServerConfig> servers)
{
    ModalDialog *dialog = create(catalog, install, std::move(servers));
    // The entry is taken when "Install" is pressed, while the body still exists.
    auto chosen = std::make_shared<std::optional<McpServerConfig>>();
    InstallFromRegistryDialog *body = bodyOf(dialog);
    // Connected before the dialog runs, so that its end cannot be missed. The handler shares
    // ownership of chosen with this coroutine, which keeps the value alive for whichever of them
    // lasts longer.
    QObject::connect(dialog, &ModalDialog::finished, dialog,
                     [chosen, body](bool answered, const QVariant &) {
                         // On a cancelled dialog chosen stays empty.
                         if (answered) {
                             *chosen = body->state().result();
                         }
                     });
    const std::optional<QVariant> answer = co_await ModalDialog::run(host, dialog);
    // After the wait the body may be gone, so from here on the code uses the answer and the copy
    // in chosen, not the dialog or its body.
    if (!answer) {
        co_return std::nullopt;
    }
    co_return *chosen;
}

} // namespace tovrin::ui
