/*
 * Shows a data table as a definition editor above a read-only grid, with both driven by a
 * TablePanelController. Clicks, keys, header drags and typed text are passed to the controller,
 * and longer operations run as tasks in m_tasks. Changed() leads to showState(), which updates the
 * labels, buttons and editor and picks either the grid or a message. The rows take another path:
 * the grid reads them from the controller's model, and on a model reset the panel puts back the
 * column widths and scroll positions. Cell edits go through a prompt instead of an editor inside
 * the grid.
 */
#include "ui/panes/table_panel.h"

#include "ui/widgets/button_style.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/pane_layout.h"
#include "ui/widgets/progress_button.h"
#include "ui/widgets/theme_roles.h"

#include <QEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

// The bar under the definition editor: a vertical drag sets the editor's height to the height
// at the press plus the distance dragged. Highlighted while the pointer is over it or drags it.
class EditorResizeHandle final : public QWidget
{
public:
    // The height is reached through two callbacks, so the handle knows nothing of the editor and
    // keeps no height beyond the one noted at the press.
    EditorResizeHandle(std::function<int()> height, std::function<void(int)> setHeight)
        : m_height(std::move(height))
        , m_setHeight(std::move(setHeight))
    {
        setObjectName(u"table.editor_handle"_s);
        setCursor(Qt::SizeVerCursor);
        setFixedHeight(14);
        setAttribute(Qt::WA_Hover);
    }

    // The drag counts separately because the pointer can leave the 14-pixel bar while the button
    // is still down.
    bool isHighlighted() const { return m_hovered || m_dragging; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ThemeRoles &roles = ThemeRoles::current();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(isHighlighted() ? roles.primary : roles.outlineVariant);
        // A bar of 48 by 4 pixels around the centre: in a handle 200 wide and 14 high it starts at
        // x 76 and y 5.
        const QRectF bar(width() / 2.0 - 24, height() / 2.0 - 2, 48, 4);
        painter.drawRoundedRect(bar, 2, 2);
    }

    void enterEvent(QEnterEvent *) override { setHovered(true); }
    void leaveEvent(QEvent *) override { setHovered(false); }

    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton) {
            // Lets the parent widget have presses of other buttons; they do not start a drag.
            event->ignore();
            return;
        }
        m_dragging = true;
        // Global coordinates are needed because the handle moves along with the editor's lower
        // edge, which would shift local ones during the drag.
        m_pressY = event->globalPosition().y();
        m_pressHeight = m_height();
        update();
    }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (m_dragging) {
            // Measured from the press and not from the previous move, so limits or rounding in the
            // setter do not add up. With a height of 200 at the press and y going from 500 to 530,
            // the result is 230.
            m_setHeight(m_pressHeight + qRound(event->globalPosition().y() - m_pressY));
        }
    }

    void mouseReleaseEvent(QMouseEvent *) override
    {
        m_dragging = false;
        update();
    }

private:
    void setHovered(bool hovered)
    {
        m_hovered = hovered;
        update();
    }

    std::function<int()> m_height;
    std::function<void(int)> m_setHeight;
    bool m_hovered = false;
    bool m_dragging = false;
    qreal m_pressY = 0;
    int m_pressHeight = 0;
};

// Forces plain text because a QLabel otherwise guesses the format, and a table name or status
// holding markup would be rendered instead of shown as written. Only the font comes from the
// style; the onSurfaceVariant role is passed on as a property, and other roles leave the label
// unmarked.
QLabel *plainLabel(const QString &text, const TextStyle &style)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(style.apply(label->font()));
    if (style.role == ThemeRole::onSurfaceVariant) {
        label->setProperty("tovrinRole", u"secondary"_s);
    }
    return label;
}

// Draws a cell's text 8 pixels in from its sides; the selection still fills the whole cell.
class PaddedCellDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        // The base class gets a narrowed rectangle and would highlight only that part, so the full
        // cell is filled first. It has to happen before the text is drawn, or it would cover it.
        if (option.state & QStyle::State_Selected) {
            painter->fillRect(option.rect, option.palette.brush(QPalette::Highlight));
        }
        QStyleOptionViewItem padded(option);
        // A cell starting at x 100 and 160 wide gives the text x 108 and a width of 144. The
        // change is made on a copy because option is const.
        padded.rect.adjust(kCellPadding, 0, -kCellPadding, 0);
        QStyledItemDelegate::paint(painter, padded, index);
    }

private:
    static constexpr int kCellPadding = 8;
};

// The grid in the theme's colours: shaded alternate rows and a bold header.
QString gridStyle()
{
    // The colours are written into the string as they are now, so the result goes stale when the
    // theme changes; changeEvent() builds it again for that reason.
    const ThemeRoles &roles = ThemeRoles::current();
    QColor shade = roles.onSurface;
    // The faint shade depends on its alpha, which is why the colours go through cssRgba():
    // QColor::name() would drop the alpha by default.
    shade.setAlphaF(0.05f);
    return u"QTableView { gridline-color: %1; alternate-background-color: %2;"
           " border: 1px solid %1; }"
           " QHeaderView::section { background: %3; color: %4; padding: 6px 8px; border: none;"
           " border-right: 1px solid %1; border-bottom: 1px solid %1; font-weight: 600; }"_s.arg(
               cssRgba(roles.outlineVariant), cssRgba(shade), cssRgba(roles.surfaceContainerHigh),
               cssRgba(roles.onSurface));
}

// Puts text into the editor only when it differs, so the caret and undo history survive.
void showText(QPlainTextEdit *editor, const QString &text)
{
    if (editor->toPlainText() != text) {
        editor->setPlainText(text);
    }
}

} // namespace

// The controller is built from the two prompts, so they must be constructed before it. Members are
// initialised in the order of their declaration, not of this list.
TablePanel::TablePanel(QWidget *parent)
    : QWidget(parent)
    , m_confirmation(this)
    , m_cellPrompt(this)
    , m_controller(m_confirmation, m_cellPrompt)
{
    m_pane = PaneLayout::build(this, u"Select an agent to view this table."_s);
    m_pane.placeholder->setObjectName(u"table.placeholder"_s);
    QVBoxLayout *column = m_pane.column;
    QVBoxLayout *titles = m_pane.titles;
    m_title = plainLabel({}, {.pixelSize = 18, .weight = QFont::DemiBold});
    m_title->setObjectName(u"table.title"_s);
    titles->addWidget(m_title);
    m_stateLine = plainLabel({}, {.pixelSize = 13, .role = ThemeRole::onSurfaceVariant});
    m_stateLine->setObjectName(u"table.state"_s);
    titles->addWidget(m_stateLine);
    m_refresh = new QPushButton(PaneFonts::icon(u"refresh"_s, ThemeRole::primary), u"Refresh"_s);
    m_refresh->setObjectName(u"table.refresh"_s);
    m_pane.header->addWidget(m_refresh, 0, Qt::AlignTop);

    m_status = plainLabel({}, {.pixelSize = 12});
    m_status->setObjectName(u"table.status"_s);
    m_status->setWordWrap(true);
    m_status->setContentsMargins(0, 10, 0, 0);
    column->addWidget(m_status);
    column->addSpacing(12);
    column->addWidget(makeDefinitionBox());
    column->addSpacing(12);

    // Holds two pages, a centred message and the grid; showState() decides which one is current.
    m_gridArea = new QStackedWidget;
    m_gridMessage = plainLabel({}, {.pixelSize = 14, .role = ThemeRole::onSurfaceVariant});
    m_gridMessage->setObjectName(u"table.grid_message"_s);
    m_gridMessage->setAlignment(Qt::AlignCenter);
    m_gridMessage->setWordWrap(true);
    m_gridArea->addWidget(m_gridMessage);
    // Creates m_grid, so it must run before the grid is added to the stack.
    makeGrid();
    m_gridArea->addWidget(m_grid);
    column->addWidget(m_gridArea, 1);

    connect(m_refresh, &QPushButton::clicked, this,
            [this] { m_tasks.start(u"Refreshing the table"_s, m_controller.refresh()); });
    connect(&m_controller, &TablePanelController::changed, this, &TablePanel::showState);
    // Comes last because it writes to widgets made in the constructor body, in makeDefinitionBox()
    // and in makeGrid().
    showState();
}

TablePanel::~TablePanel() = default;

// Also sets the members for the editor, its buttons and the handle, which showState() relies on.
// The returned box has no parent; the layout it is added to takes care of that.
QWidget *TablePanel::makeDefinitionBox()
{
    auto *box = new QFrame;
    box->setObjectName(u"table.definition"_s);
    // The dot in the object name is escaped because a style sheet would otherwise read what
    // follows as a class selector. Naming the box also keeps the border off the labels inside,
    // which are QFrames too.
    box->setStyleSheet(
        u"QFrame#table\\.definition { border: 1px solid palette(mid); border-radius: 10px; }"_s);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(12, 10, 12, 4);
    column->setSpacing(8);

    // The buttons go below the path where both do not fit on one line.
    auto *header = new LeadAndButtonsRow(LeadAndButtonsRow::LeadWidth::preferred);
    header->setSpacing(8);
    m_definitionPath = new ElidedLabel;
    m_definitionPath->setTextStyle({.pixelSize = 13, .weight = QFont::DemiBold});
    m_definitionPath->setObjectName(u"table.definition_path"_s);
    header->addWidget(m_definitionPath, 1);
    m_askPlanner =
        new QPushButton(PaneFonts::icon(u"chat"_s, ThemeRole::primary), u"Ask Planner"_s);
    m_askPlanner->setObjectName(u"table.ask_planner"_s);
    ButtonStyle::apply(m_askPlanner, ButtonLook::text);
    m_sync = new ProgressButton(PaneFonts::icon(u"cleaning_services"_s, ThemeRole::primary),
                                u"Sync Columns"_s);
    m_sync->setObjectName(u"table.sync"_s);
    ButtonStyle::apply(m_sync, ButtonLook::text);
    m_save = new ProgressButton(PaneFonts::icon(u"save"_s, ThemeRole::onPrimary), u"Save"_s);
    m_save->setObjectName(u"table.save"_s);
    ButtonStyle::apply(m_save, ButtonLook::raised);
    // The casts give the braced list a single element type, without which the loop would not
    // compile.
    for (QPushButton *button :
         {m_askPlanner, static_cast<QPushButton *>(m_sync), static_cast<QPushButton *>(m_save)}) {
        header->addWidget(button);
    }
    column->addLayout(header);

    m_editor = new QPlainTextEdit;
    m_editor->setObjectName(u"table.editor"_s);
    m_editor->setFont(PaneFonts::monospace());
    m_editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab moves on to the next widget instead of inserting a tab character, so the keyboard can
    // leave the editor.
    m_editor->setTabChangesFocus(true);
    column->addWidget(m_editor);
    // A drag changes only the height held by the controller. The editor itself gets it in
    // showState(), through setFixedHeight().
    m_handle = new EditorResizeHandle([this] { return m_controller.editorHeight(); },
                                      [this](int height) { m_controller.setEditorHeight(height); });
    column->addWidget(m_handle);

    // Fires for text set by showText() as well; the comparison there stops the exchange once both
    // sides hold the same text.
    connect(m_editor, &QPlainTextEdit::textChanged, this,
            [this] { m_controller.setEditorText(m_editor->toPlainText()); });
    const auto save = [this] {
        m_tasks.start(u"Saving the table definition"_s, m_controller.saveDefinition());
    };
    connect(m_save, &QPushButton::clicked, this, save);
    auto *saveKeys = new QShortcut(QKeySequence::Save, m_editor);
    // Limits the shortcut to the editor itself, so the save keys do nothing here while the grid or
    // a button has the focus.
    saveKeys->setContext(Qt::WidgetShortcut);
    connect(saveKeys, &QShortcut::activated, this, save);
    connect(m_sync, &QPushButton::clicked, this,
            [this] { m_tasks.start(u"Syncing table columns"_s, m_controller.pruneColumns()); });
    connect(m_askPlanner, &QPushButton::clicked, this, [this] { m_controller.askPlanner(); });
    return box;
}

// Sets up a grid that neither sorts nor edits by itself: header clicks go to the controller's
// sortBy(), and cell clicks go to editCell().
void TablePanel::makeGrid()
{
    m_grid = new QTableView;
    m_grid->setObjectName(u"table.grid"_s);
    // Must come before keepGridPlaceOnReload(), which takes the model from the view. It also makes
    // the view connect to the model first, so the view has handled a reset before the panel's own
    // slot runs.
    m_grid->setModel(&m_controller.model());
    m_grid->setSortingEnabled(false);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectItems);
    m_grid->setAlternatingRowColors(true);
    m_grid->setWordWrap(false);
    m_grid->setTextElideMode(Qt::ElideRight);
    m_grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Scrolling by pixel makes the stored scroll values pixel offsets, so a position partway
    // through a row or column can be restored.
    m_grid->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_grid->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_grid->setStyleSheet(gridStyle());
    // A view does not own its delegate, so the grid is passed as the parent that deletes it.
    m_grid->setItemDelegate(new PaddedCellDelegate(m_grid));
    m_grid->verticalHeader()->hide();
    m_grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Row height follows the font: a font height of 16 gives rows of 30 pixels, and the Fixed mode
    // above keeps users from changing it.
    m_grid->verticalHeader()->setDefaultSectionSize(m_grid->fontMetrics().height() + 14);

    QHeaderView *header = m_grid->horizontalHeader();
    QFont bold = header->font();
    bold.setBold(true);
    header->setFont(bold);
    header->setSectionsClickable(true);
    header->setSectionsMovable(false);
    header->setHighlightSections(false);
    header->setSortIndicatorShown(false);
    header->setStretchLastSection(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setTextElideMode(Qt::ElideRight);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setMinimumSectionSize(TablePanelController::kMinColumnWidth);
    header->setMaximumSectionSize(TablePanelController::kMaxColumnWidth);
    header->setDefaultSectionSize(TablePanelController::kDefaultColumnWidth);

    // The section is checked against the controller's column list because that list, not the
    // header, is what gets indexed.
    connect(header, &QHeaderView::sectionClicked, this, [this](int section) {
        const QStringList &columns = m_controller.columns();
        if (section >= 0 && section < columns.size()) {
            m_controller.sortBy(columns.at(section));
        }
    });
    // The header emits this for resizes made by the program too. The flag keeps those out, so
    // applyColumnWidths() does not store the widths it has just read.
    connect(header, &QHeaderView::sectionResized, this, [this](int section, int, int size) {
        const QStringList &columns = m_controller.columns();
        if (!m_applyingWidths && section >= 0 && section < columns.size()) {
            m_controller.setColumnWidth(columns.at(section), size);
        }
    });
    connect(m_grid, &QTableView::clicked, this, &TablePanel::editCell);
    m_grid->installEventFilter(this);
    keepGridPlaceOnReload();
}

// Copies the stored widths into the header. The flag has to be set around the whole loop, since
// each resizeSection() can emit sectionResized at once.
void TablePanel::applyColumnWidths()
{
    m_applyingWidths = true;
    const QStringList &columns = m_controller.columns();
    for (int section = 0; section < columns.size(); ++section) {
        m_grid->horizontalHeader()->resizeSection(section,
                                                  m_controller.columnWidth(columns.at(section)));
    }
    m_applyingWidths = false;
}

void TablePanel::keepGridPlaceOnReload()
{
    // Every reload and sort replaces the rows: the column widths and both scroll positions are
    // put back, so an edited cell stays where it was.
    auto place = std::make_shared<QPoint>();
    const QAbstractItemModel *model = m_grid->model();
    // The positions are read before the reset, while the scroll bars still describe the old rows.
    // Both slots hold the shared point, which lives as long as their connections.
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this, place] {
        *place =
            QPoint(m_grid->horizontalScrollBar()->value(), m_grid->verticalScrollBar()->value());
    });
    connect(model, &QAbstractItemModel::modelReset, this, [this, place] {
        applyColumnWidths();
        // Brings the scroll bar ranges up to date for the new rows and widths at once; otherwise
        // the values below would be clamped to an outdated range. It is called by name because the
        // slot is protected in the view. If the table shrank, setValue() stops at the new maximum:
        // a stored 900 becomes 600 when the range ends there.
        QMetaObject::invokeMethod(m_grid, "updateGeometries", Qt::DirectConnection);
        m_grid->horizontalScrollBar()->setValue(place->x());
        m_grid->verticalScrollBar()->setValue(place->y());
    });
}

void TablePanel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange) {
        m_grid->setStyleSheet(gridStyle());
    }
    QWidget::changeEvent(event);
}

// Return and Enter on the grid open the same prompt as a click. The key is consumed even when no
// cell is current, in which case editCell() does nothing.
bool TablePanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_grid && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            editCell(m_grid->currentIndex());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// An invalid index is ignored, which covers a grid without a current cell. Row and column are read
// before the task starts, so the index need not survive a model reset.
void TablePanel::editCell(const QModelIndex &index)
{
    if (index.isValid()) {
        m_tasks.start(u"Editing a table cell"_s,
                      m_controller.editCell(index.row(), index.column()));
    }
}

// Hands everything to the controller and leaves the redraw to changed().
void TablePanel::setInputs(std::shared_ptr<Agent> agent, QString tableName, int refreshCounter,
                           std::function<void()> onAskPlanner, std::shared_ptr<KeptEdits> keptEdits)
{
    m_controller.setInputs(std::move(agent), std::move(tableName), refreshCounter,
                           std::move(onAskPlanner), std::move(keptEdits));
}

void TablePanel::showState()
{
    const bool hasAgent = m_controller.agent() != nullptr;
    m_pane.showContent(hasAgent);
    // The content is hidden in this case, so its widgets are left with their last values.
    if (!hasAgent) {
        return;
    }
    const QString &name = m_controller.tableName();
    const bool created = m_controller.isCreated();
    // Converted to a signed type so that the comparison and the formatted number below use the
    // same count.
    const auto rowCount = static_cast<qsizetype>(m_controller.rows().size());
    m_title->setText(u"Table: "_s + name);
    m_stateLine->setText(
        created ? u"Created \u2014 %1 row(s)"_s.arg(rowCount)
                : u"Not yet created \u2014 set a key field below to create this table"_s);
    m_refresh->setEnabled(!m_controller.isLoading());
    m_status->setText(m_controller.status());
    m_status->setVisible(!m_controller.status().isEmpty());

    // Shown for orientation only; a table named orders gives data/tables/orders.json.
    m_definitionPath->setText(u"data/tables/"_s + name + u".json"_s);
    m_sync->setVisible(created);
    // The busy display and the enabled state are set separately, both from the same flag, so a
    // running sync cannot be started again from its button. Saving works the same way below.
    m_sync->setBusy(m_controller.isSyncing());
    m_sync->setEnabled(!m_controller.isSyncing());
    m_save->setBusy(m_controller.isSaving());
    m_save->setEnabled(!m_controller.isSaving());
    showText(m_editor, m_controller.editorText());
    m_editor->setFixedHeight(m_controller.editorHeight());

    // The order of the cases matters: a table not yet created gets its own message whatever the
    // row count. A created one without rows lists its columns, so id and name give "No rows yet —
    // columns: id, name"; without columns, the list is left out.
    if (!created) {
        m_gridMessage->setText(u"Set a key field above to create this table"_s);
        m_gridArea->setCurrentWidget(m_gridMessage);
    } else if (rowCount == 0) {
        const QStringList &columns = m_controller.columns();
        m_gridMessage->setText(columns.isEmpty()
                                   ? u"No rows yet"_s
                                   : u"No rows yet \u2014 columns: "_s + columns.join(u", "_s));
        m_gridArea->setCurrentWidget(m_gridMessage);
    } else {
        m_gridArea->setCurrentWidget(m_grid);
    }
}

} // namespace tovrin::ui
