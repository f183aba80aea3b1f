/*
 * Builds the pane where one MCP server entry is edited as raw JSON, along with the pill-shaped
 * chips above the text field. A stack shows either an invitation with three add buttons or the
 * editor page, depending on whether the controller has a selected server. Clicks and typing go to
 * the controller, and showState() copies the controller's state back into the widgets. Chips and
 * text are refilled just when they differ from what was last shown, so a refresh leaves the caret
 * and the chip widgets alone otherwise. A resize rearranges the header and the add buttons to suit
 * the width.
 */
#include "ui/mcp_setup/mcp_server_editor.h"

#include "controllers/mcp_setup/mcp_setup_rules.h"
#include "services/task_scope.h"
#include "ui/widgets/busy_ring.h"
#include "ui/widgets/button_style.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/icon_view.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/theme_roles.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextCursor>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

// Also subtracted in arrangeEmptyButtons(), so the width worked out there matches the space the
// column's left and right margins leave.
constexpr int kMargin = 16;
constexpr int kChipMaxWidth = 280;
// Dynamic property holding a button's ButtonLook as an int; changeEvent() reads it back to style
// the button again.
constexpr auto kButtonLook = "tovrinButtonLook";

// Makes a push button that remembers its look in a property, so that a palette change can restyle
// it without a separate list of buttons.
QPushButton *lookedButton(const QString &text, ButtonLook look, const QString &objectName,
                          QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setProperty(kButtonLook, int(look));
    // Inside a dialog an auto-default button can be triggered by Enter, which would start an
    // action the user did not choose.
    button->setAutoDefault(false);
    // Tall enough for the style's rounded ends.
    button->setMinimumHeight(36);
    ButtonStyle::apply(button, look);
    return button;
}

} // namespace

// Lays out a caption, a value that takes the remaining width and, if the chip asks for one, a
// small tool button. The view keeps its own copy of the chip; a changed chip gets a new view, made
// by McpServerEditor::showChips().
McpSetupChipView::McpSetupChipView(const McpSetupChip &chip, QWidget *parent)
    : QWidget(parent)
    , m_chip(chip)
{
    setMaximumWidth(kChipMaxWidth);
    // Maximum makes the size hint the upper limit, so a chip does not stretch to fill its row but
    // may still be squeezed.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    // The right margin drops from 10 to 4 when a button ends the row, since the button's own frame
    // already sets its icon off from the rounded end.
    row->setContentsMargins(10, 4, chip.hasButton() ? 4 : 10, 4);
    row->setSpacing(4);
    m_label = mcpSetupLabel(chip.label + u":"_s,
                            TextStyle{.pixelSize = 12, .role = ThemeRole::onSurfaceVariant}, this);
    m_label->setObjectName(u"mcp.chip.label"_s);
    row->addWidget(m_label);
    m_value = new ElidedLabel(chip.value, this);
    m_value->setObjectName(u"mcp.chip.value"_s);
    m_value->setTextStyle(TextStyle{.pixelSize = 12, .weight = QFont::DemiBold});
    // The value may be cut short on screen, so the full text stays readable in the tooltip.
    m_value->setToolTip(chip.value);
    row->addWidget(m_value, 1);
    if (chip.hasButton()) {
        m_button = new QToolButton(this);
        m_button->setObjectName(u"mcp.chip.button"_s);
        m_button->setIcon(PaneFonts::icon(chip.buttonIcon, ThemeRole::primary));
        m_button->setIconSize(QSize(14, 14));
        // No taller than the text, so a chip with a button lines up with the others.
        m_button->setFixedSize(16, 16);
        m_button->setAutoRaise(true);
        m_button->setToolTip(chip.buttonToolTip);
        m_button->setAccessibleName(chip.buttonToolTip);
        m_button->setEnabled(chip.buttonEnabled);
        // A tool button takes focus from Tab alone by default; this lets a click focus it as well.
        m_button->setFocusPolicy(Qt::StrongFocus);
        row->addWidget(m_button);
    }
    setAccessibleName(chip.label + u": "_s + chip.value);
}

// Paints the pill behind the child widgets. The colours are read from the current theme at each
// paint, so no colour is stored that could go stale.
void McpSetupChipView::paintEvent(QPaintEvent *)
{
    const ThemeRoles &roles = ThemeRoles::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(roles.outlineVariant, 1));
    painter.setBrush(roles.surfaceContainerHigh);
    // Half a pixel of inset centres the 1 pixel pen on whole pixels, which keeps the outline sharp
    // and inside the widget. A 24 pixel high chip gives a box 23 high and a corner radius of 11.5.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
}

McpServerEditor::McpServerEditor(McpSetupController &controller, QWidget *parent)
    : McpSetupRegion(parent)
    , m_controller(controller)
{
    setObjectName(u"mcp.editor_region"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kMargin, 14, kMargin, 12);
    column->setSpacing(8);
    m_stack = new QStackedWidget(this);
    // The first page added becomes the current one, so the empty page shows until showState()
    // chooses. Both pages are created without a parent, and the stack takes ownership of them
    // here.
    m_stack->addWidget(buildEmptyPage());
    m_stack->addWidget(buildEditorPage());
    column->addWidget(m_stack, 1);

    m_statusRow = new QWidget(this);
    auto *status = new QHBoxLayout(m_statusRow);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(8);
    m_statusSpinner = new BusyRing(14, m_statusRow);
    m_statusSpinner->setObjectName(u"mcp.status.spinner"_s);
    status->addWidget(m_statusSpinner, 0, Qt::AlignTop);
    m_status = new QLabel(m_statusRow);
    m_status->setObjectName(u"mcp.status"_s);
    // Messages are shown literally, so text that happens to look like markup is not interpreted as
    // rich text.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_status->setFont(TextStyle{.pixelSize = 12}.apply(m_status->font()));
    status->addWidget(m_status, 1);
    column->addWidget(m_statusRow);
    // Needs m_status, so it comes after the status row is built.
    restyle();
}

QWidget *McpServerEditor::buildEmptyPage()
{
    m_emptyPage = new QWidget;
    m_emptyPage->setObjectName(u"mcp.editor.empty"_s);
    auto *column = new QVBoxLayout(m_emptyPage);
    column->setSpacing(10);
    column->addStretch(1);
    auto *icon = new IconView(u"data_object"_s, ThemeRole::onSurfaceVariant, 44, m_emptyPage);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    QLabel *title =
        mcpSetupLabel(u"Add a server, then paste MCP JSON."_s,
                      TextStyle{.pixelSize = 16, .weight = QFont::DemiBold}, m_emptyPage);
    title->setObjectName(u"mcp.editor.empty.title"_s);
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    column->addWidget(title);
    QLabel *detail =
        mcpSetupLabel(u"Each server is edited as one raw JSON entry."_s,
                      TextStyle{.pixelSize = 13, .role = ThemeRole::onSurfaceVariant}, m_emptyPage);
    detail->setAlignment(Qt::AlignCenter);
    detail->setWordWrap(true);
    column->addWidget(detail);

    // One centred row, or a centred column where the row does not fit.
    m_emptyButtons = new QBoxLayout(QBoxLayout::LeftToRight);
    m_emptyButtons->setSpacing(8);
    m_install = lookedButton(u"Install from Tovrinai Registry"_s, ButtonLook::outlined,
                             u"mcp.editor.empty.install"_s, m_emptyPage);
    m_addFromUrl = lookedButton(u"Add from URL"_s, ButtonLook::outlined,
                                u"mcp.editor.empty.add_url"_s, m_emptyPage);
    m_addCustom = lookedButton(u"Add custom server"_s, ButtonLook::raised,
                               u"mcp.editor.empty.add_custom"_s, m_emptyPage);
    const std::pair<QPushButton *, McpAddWay> ways[] = {
        {m_install, McpAddWay::installFromRegistry},
        {m_addFromUrl, McpAddWay::addFromUrl},
        {m_addCustom, McpAddWay::newBlankServer},
    };
    for (const auto &[button, way] : ways) {
        m_emptyButtons->addWidget(button, 0, Qt::AlignHCenter);
        // The way is captured by value because the array it comes from ends with this function,
        // while the connection lives on.
        connect(button, &QPushButton::clicked, this, [this, way] {
            m_controller.tasks().start(u"Adding an MCP server"_s, m_controller.runAddWay(way));
        });
    }
    auto *centred = new QHBoxLayout;
    centred->addStretch(1);
    centred->addLayout(m_emptyButtons);
    centred->addStretch(1);
    column->addSpacing(6);
    column->addLayout(centred);
    // Twice the stretch used at the top: of 90 spare pixels 30 go above the content and 60 below,
    // placing it a little above the middle.
    column->addStretch(2);
    return m_emptyPage;
}

QWidget *McpServerEditor::buildEditorPage()
{
    m_editorPage = new QWidget;
    m_editorPage->setObjectName(u"mcp.editor.page"_s);
    auto *column = new QVBoxLayout(m_editorPage);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    m_header = new QBoxLayout(QBoxLayout::LeftToRight);
    m_header->setSpacing(10);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(6);
    m_title = mcpSetupLabel(u"Server JSON"_s, TextStyle{.pixelSize = 16, .weight = QFont::DemiBold},
                            m_editorPage);
    m_title->setObjectName(u"mcp.editor.title"_s);
    titles->addWidget(m_title);
    m_chipsArea = new QWidget(m_editorPage);
    m_chipsArea->setObjectName(u"mcp.editor.chips"_s);
    // Constructed with the widget as parent, the layout installs itself there, which is why the
    // next line can reach it through layout().
    new FlowLayout(m_chipsArea, 6, 6);
    m_chipsArea->layout()->setContentsMargins(0, 0, 0, 0);
    // Every row of chips keeps its room: the text field gives way when the height is short.
    m_chipsArea->installEventFilter(this);
    titles->addWidget(m_chipsArea);
    m_header->addLayout(titles, 1);

    m_buttonsArea = new QWidget(m_editorPage);
    m_buttonsArea->setObjectName(u"mcp.editor.buttons"_s);
    m_buttons = new QHBoxLayout(m_buttonsArea);
    m_buttons->setContentsMargins(0, 0, 0, 0);
    m_buttons->setSpacing(8);
    m_format =
        lookedButton(u"Format"_s, ButtonLook::outlined, u"mcp.editor.format"_s, m_buttonsArea);
    m_validate =
        lookedButton(u"Validate"_s, ButtonLook::outlined, u"mcp.editor.validate"_s, m_buttonsArea);
    m_save = lookedButton(u"Save"_s, ButtonLook::raised, u"mcp.editor.save"_s, m_buttonsArea);
    for (QPushButton *button : {m_format, m_validate, m_save}) {
        m_buttons->addWidget(button);
    }
    m_buttonsArea->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_header->addWidget(m_buttonsArea, 0, Qt::AlignTop | Qt::AlignRight);
    column->addLayout(m_header);

    m_editor = new QPlainTextEdit(m_editorPage);
    m_editor->setObjectName(u"mcp.editor.text"_s);
    m_editor->setFont(PaneFonts::monospace(13));
    // Long values (addresses, arguments) wrap instead of hiding at the right of a narrow editor.
    m_editor->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_editor->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_editor->setTabChangesFocus(false);
    // Room for three lines of text plus 14 pixels, so the field stays usable when the header and
    // the status line take most of the height.
    m_editor->setMinimumHeight(3 * QFontMetrics(m_editor->font()).lineSpacing() + 14);
    m_editor->setPlaceholderText(u"{\n  \"server_id\": {\n    \"command\": \"\"\n  }\n}"_s);
    column->addWidget(m_editor, 1);

    connect(m_format, &QPushButton::clicked, this, [this] { m_controller.handleFormat(); });
    connect(m_validate, &QPushButton::clicked, this, [this] { m_controller.handleValidate(); });
    // Saving is handed to the controller's task scope under a title, as the add buttons do, while
    // Format and Validate are plain calls.
    connect(m_save, &QPushButton::clicked, this, [this] {
        m_controller.tasks().start(u"Saving the MCP server"_s, m_controller.handleSave());
    });
    // Text set by showEditorText() also raises this signal; m_filling keeps it from being reported
    // to the controller as an edit by the user.
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_filling) {
            m_controller.handleEditorChanged(m_editor->toPlainText());
        }
    });
    return m_editorPage;
}

// Watches the chip area for a new width, which can change how many rows the chips wrap into. The
// event is still passed on, so the area handles its resize as usual.
bool McpServerEditor::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_chipsArea && event->type() == QEvent::Resize) {
        fitChipsHeight();
    }
    return McpSetupRegion::eventFilter(watched, event);
}

// Asks the flow layout how tall the chips are at the present width and makes that the minimum
// height. Setting it can resize the area and lead back here through eventFilter(); the comparison
// ends that round once the height matches.
void McpServerEditor::fitChipsHeight()
{
    const int height = m_chipsArea->layout()->heightForWidth(m_chipsArea->width());
    if (m_chipsArea->minimumHeight() != height) {
        m_chipsArea->setMinimumHeight(height);
    }
}

bool McpServerEditor::headerSideBySide() const
{
    return m_header->direction() == QBoxLayout::LeftToRight;
}

// Puts the three add buttons in a row if their preferred widths and the gaps fit between the
// margins, else in a column. With widths of 200, 100 and 150 and two gaps of 8 the row needs 466,
// so the pane must be at least 498 wide.
void McpServerEditor::arrangeEmptyButtons()
{
    int row = (m_emptyButtons->count() - 1) * m_emptyButtons->spacing();
    for (QPushButton *button : {m_install, m_addFromUrl, m_addCustom}) {
        row += button->sizeHint().width();
    }
    const int available = width() - 2 * kMargin;
    m_emptyButtons->setDirection(row <= available ? QBoxLayout::LeftToRight
                                                  : QBoxLayout::TopToBottom);
}

// Switches the header between buttons beside the titles and buttons below them. The layout's own
// direction serves as the record of the present arrangement, so a resize that does not cross
// kSideBySideWidth changes nothing.
void McpServerEditor::arrangeHeader()
{
    const bool sideBySide = width() >= kSideBySideWidth;
    if (sideBySide == headerSideBySide()) {
        return;
    }
    m_header->setDirection(sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // The alignment has to change with the direction: right-aligned next to the titles,
    // left-aligned under them.
    m_header->setAlignment(m_buttonsArea, sideBySide ? Qt::AlignTop | Qt::AlignRight
                                                     : Qt::AlignTop | Qt::AlignLeft);
}

void McpServerEditor::resizeEvent(QResizeEvent *event)
{
    McpSetupRegion::resizeEvent(event);
    arrangeHeader();
    arrangeEmptyButtons();
}

// Brings every part in line with the controller and can be called repeatedly. Chips and editor
// buttons are updated just for a selected server, but the text and the status line are refreshed
// in both cases.
void McpServerEditor::showState()
{
    const bool selected = m_controller.selectedServerId().has_value();
    m_stack->setCurrentWidget(selected ? m_editorPage : m_emptyPage);
    m_install->setEnabled(m_controller.canAdd(McpAddWay::installFromRegistry));
    m_addFromUrl->setEnabled(m_controller.canAdd(McpAddWay::addFromUrl));
    m_addCustom->setEnabled(m_controller.canAdd(McpAddWay::newBlankServer));
    if (selected) {
        showChips();
        m_format->setEnabled(m_controller.formatEnabled());
        m_validate->setEnabled(m_controller.validateEnabled());
        m_save->setEnabled(m_controller.saveEnabled());
        m_save->setText(m_controller.saveLabel());
    }
    showEditorText();
    showStatus();
}

// Replaces all chip views when the controller's list differs from the one last shown, and keeps
// the existing widgets when it is equal.
void McpServerEditor::showChips()
{
    std::vector<McpSetupChip> chips = m_controller.editorChips();
    if (chips == m_shownChips) {
        return;
    }
    // The clicked chip button may be the one asking: old chips go once control is back.
    for (McpSetupChipView *view : std::as_const(m_chipViews)) {
        // Deletion is deferred, so the old view must leave the layout and be hidden now; otherwise
        // it would take up room beside the new chips until then.
        m_chipsArea->layout()->removeWidget(view);
        view->hide();
        view->deleteLater();
    }
    m_chipViews.clear();
    for (const McpSetupChip &chip : chips) {
        auto *view = new McpSetupChipView(chip, m_chipsArea);
        view->setObjectName(u"mcp.chip."_s + chip.label.toLower());
        if (QToolButton *button = view->button()) {
            // The chip is copied into the handler because the list being looped over is local and
            // is moved away below.
            connect(button, &QToolButton::clicked, this, [this, chip] { chipButtonClicked(chip); });
        }
        m_chipsArea->layout()->addWidget(view);
        m_chipViews.append(view);
    }
    m_shownChips = std::move(chips);
    // New chips may need another number of rows while the area's width stays the same, so this
    // does not wait for a resize event.
    fitChipsHeight();
}

// Starts the action belonging to the chip's kind as a titled task: a status chip loads the
// selected server, an oauth chip signs in. The other kinds do nothing when clicked.
void McpServerEditor::chipButtonClicked(const McpSetupChip &chip)
{
    switch (chip.kind) {
    case McpSetupChip::Kind::status:
        m_controller.tasks().start(u"Loading the MCP server"_s,
                                   m_controller.handleLoadSelectedServer());
        break;
    case McpSetupChip::Kind::oauth:
        m_controller.tasks().start(u"Signing in to the MCP server"_s,
                                   m_controller.handleOAuthSignInSelected());
        break;
    case McpSetupChip::Kind::update:
        // The registry update acts here once it is offered.
    case McpSetupChip::Kind::meta:
        break;
    }
}

// Refills the field when the controller's revision number has moved on. While it is unchanged the
// field is left alone, because setPlainText() would reset the caret and the undo history.
void McpServerEditor::showEditorText()
{
    if (m_shownRevision == m_controller.editorRevision()) {
        return;
    }
    m_shownRevision = m_controller.editorRevision();
    // Set before the text is replaced and cleared after, since textChanged is emitted during
    // setPlainText() itself.
    m_filling = true;
    m_editor->setPlainText(m_controller.editorText());
    m_editor->moveCursor(QTextCursor::End);
    // The caret waits at the end, but the entry is shown from its first line, where its id is.
    m_editor->verticalScrollBar()->setValue(0);
    m_filling = false;
}

// Shows the controller's message, or a hint on what to do when there is none and a server is
// selected. The spinner follows the busy flag independently of the text.
void McpServerEditor::showStatus()
{
    const QString &message = m_controller.statusMessage();
    const bool selected = m_controller.selectedServerId().has_value();
    const bool busy = m_controller.statusBusy();
    m_statusSpinner->setVisible(busy);
    m_status->setText(message.isEmpty() && selected
                          ? u"Paste one MCP server entry and save when it validates."_s
                          : message);
    // Judged from the controller's message, not from the hint that may stand in for it. restyle()
    // reads this property, so it must be set before the call below.
    m_status->setProperty("tovrinError", isErrorStatus(message));
    // Without a server the line shows only what happened.
    m_statusRow->setVisible(selected || busy || !message.isEmpty());
    restyle();
}

// Colours the status text for an error or for normal use, from the current theme. The sheet is set
// again just when it differs, which spares Qt from restyling the label at every status update.
void McpServerEditor::restyle()
{
    const ThemeRoles &roles = ThemeRoles::current();
    const QColor color =
        m_status->property("tovrinError").toBool() ? roles.error : roles.onSurfaceVariant;
    const QString sheet = u"color: "_s + cssRgba(color) + u";"_s;
    if (m_status->styleSheet() != sheet) {
        m_status->setStyleSheet(sheet);
    }
}

// On a palette change, applies the stored look again to each push button below this widget and
// then recolours the status text. Buttons without the look property are skipped.
void McpServerEditor::changeEvent(QEvent *event)
{
    McpSetupRegion::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        for (QPushButton *button : findChildren<QPushButton *>()) {
            const QVariant look = button->property(kButtonLook);
            if (look.isValid()) {
                ButtonStyle::apply(button, ButtonLook(look.toInt()));
            }
        }
        restyle();
    }
}

} // namespace tovrin::ui
