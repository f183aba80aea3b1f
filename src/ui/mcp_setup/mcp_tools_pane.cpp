/*
 * Shows a server's tools as a scrolling list of cards, and the page that stands in when there is
 * no list to show. The model turns each tool's JSON into ready strings, and the delegate derives a
 * card's rectangles from them in one function that serves the size hint, the painting and the
 * placing of the schema box. Whether a card is open is kept in the model, but its box is a
 * persistent editor held by the view, so the list has to bring the two together after each reset
 * and toggle. The empty page works apart from these: it takes a state and signals the action of
 * its button.
 */
#include "ui/mcp_setup/mcp_tools_pane.h"

#include "controllers/mcp_setup/mcp_tool_entry.h"
#include "ui/mcp_setup/mcp_setup_region.h"
#include "ui/widgets/button_style.h"
#include "ui/widgets/icon_view.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/theme_roles.h"

#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

// The card's frame inside its row, and its content inside the frame.
constexpr int kGap = 6;
constexpr int kPadding = 12;
constexpr int kChevron = 18;
constexpr int kLineGap = 4;
constexpr int kSchemaGap = 8;
// The schema box shows this many lines at most and scrolls for the rest.
constexpr int kSchemaLines = 14;
constexpr int kSchemaPadding = 8;

QFont nameFont()
{
    return TextStyle{.pixelSize = 13, .weight = QFont::DemiBold}.apply(QFont());
}

QFont detailFont()
{
    return TextStyle{.pixelSize = 12}.apply(QFont());
}

QFont schemaFont()
{
    return PaneFonts::monospace(12);
}

// The text as lines of at most width, no more than maxLines; the last one elided when the text
// goes on.
QStringList wrappedLines(const QString &text, const QFont &font, int width, int maxLines)
{
    // Line breaks and runs of spaces become single spaces, so a description's own layout cannot
    // use up the few lines a card has.
    const QString flat = text.simplified();
    QStringList lines;
    if (flat.isEmpty() || width <= 0) {
        return lines;
    }
    const QFontMetrics metrics(font);
    QTextLayout layout(flat, font);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // The last allowed line takes all the remaining text and elides it to the width, so an
        // ellipsis appears only when the rest does not fit. With maxLines 2 and text for three
        // lines, the first line is added whole and the second holds the start of the rest and an
        // ellipsis. maxLines must be at least 1, because 0 would never match here and would lift
        // the limit.
        if (lines.size() == maxLines - 1) {
            lines.append(metrics.elidedText(flat.mid(line.textStart()), Qt::ElideRight, width));
            break;
        }
        lines.append(flat.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

// Counts the line breaks in the schema, not the lines after wrapping: 4 breaks give 5 lines, 30
// breaks are held at 14, and an empty schema still gets 1. The padding above and below adds 16
// pixels and the border 2, so 5 lines at a spacing of 15 make 75 + 16 + 2 = 93. When long lines
// wrap beyond that height, the box scrolls.
int schemaBoxHeight(const QString &schema)
{
    const int lines = std::clamp(int(schema.count(u'\n')) + 1, 1, kSchemaLines);
    return lines * QFontMetrics(schemaFont()).lineSpacing() + 2 * kSchemaPadding + 2;
}

} // namespace

McpToolsModel::McpToolsModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

// Replaces all cards in a model reset, which ends the indexes and editors the view had, so the
// caller has to open the schema boxes again. For the same server the open names are kept, even
// those not in the new list: a tool that drops out of one refresh and returns in the next is open
// again.
void McpToolsModel::setTools(const std::optional<QString> &serverId, const std::vector<Json> &tools)
{
    beginResetModel();
    // Another server may have a tool of the same name, and its card must not start open.
    if (serverId != m_serverId) {
        m_expanded.clear();
        m_serverId = serverId;
    }
    m_cards.clear();
    m_cards.reserve(tools.size());
    for (const Json &tool : tools) {
        // The strings are made once here, so painting and measuring a card never go back to the
        // JSON.
        const Json schema = toolParameters(tool);
        m_cards.push_back({toolName(tool), toolDescription(tool), parameterSummary(schema),
                           formatParameters(schema)});
    }
    endResetModel();
}

// Changes only the flag and tells the view. The schema box and the new row height are handled by
// McpToolsList::toggle(), which is the way to open a card on screen. A row out of range is
// ignored.
void McpToolsModel::setExpanded(int row, bool expanded)
{
    if (row < 0 || row >= rowCount()) {
        return;
    }
    const QString &name = m_cards[std::size_t(row)].name;
    if (expanded) {
        m_expanded.insert(name);
    } else {
        m_expanded.remove(name);
    }
    const QModelIndex changed = index(row);
    Q_EMIT dataChanged(changed, changed, {expandedRole});
}

bool McpToolsModel::isExpanded(int row) const
{
    return row >= 0 && row < rowCount() && m_expanded.contains(m_cards[std::size_t(row)].name);
}

int McpToolsModel::rowCount(const QModelIndex &parent) const
{
    // Rows exist only under the root; a valid parent is a card, and cards have no children.
    return parent.isValid() ? 0 : int(m_cards.size());
}

// The display role gives the name, which is also what the view's type-to-find matches. The full
// description is the tooltip, since a card may cut it short or leave it out.
QVariant McpToolsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const Card &card = m_cards[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case nameRole:
        return card.name;
    case Qt::ToolTipRole:
    case descriptionRole:
        return card.description;
    case summaryRole:
        return card.summary;
    case schemaRole:
        return card.schema;
    case expandedRole:
        return isExpanded(index.row());
    default:
        return {};
    }
}

// Where the parts of one card lie, in the coordinates of the rectangle given to geometryFor(),
// with its detail text already wrapped. The schema rectangle stays empty on a closed card.
struct McpToolCardDelegate::Geometry
{
    QRect card;
    QRect name;
    QRect chevron;
    QStringList details;
    QRect detail;
    // Open cards only.
    QRect schema;
};

McpToolCardDelegate::McpToolCardDelegate(QListView *view)
    : QStyledItemDelegate(view)
    , m_view(view)
{
}

// Uses only the position and width of rect; the height follows from the content, so sizeHint() can
// pass 0. For a closed card with a name height of 16 and two detail lines of 15, the card starts 3
// below the row's top and is 12 + 16 + 4 + 30 + 12 = 74 high, and sizeHint() adds the gap for a
// row of 80. Size hint, painting and box must all go through here, or the box would drift from its
// card.
McpToolCardDelegate::Geometry McpToolCardDelegate::geometryFor(const QRect &rect,
                                                               const QModelIndex &index) const
{
    Geometry geometry;
    const bool expanded = index.data(McpToolsModel::expandedRole).toBool();
    const QString description = index.data(McpToolsModel::descriptionRole).toString();
    const QString summary = index.data(McpToolsModel::summaryRole).toString();
    const int width = rect.width();
    // Half the gap lies above the card and half below, so neighbours stand a full gap apart. The
    // height is set at the end.
    geometry.card = QRect(rect.x(), rect.y() + kGap / 2, width, 0);
    const int textLeft = rect.x() + kPadding;
    // Keeps the text clear of the chevron: a row 300 wide leaves 300 - 24 - 18 - 4 = 254. The
    // schema box starts below the chevron and may use 276.
    const int textWidth = std::max(0, width - 2 * kPadding - kChevron - kLineGap);
    const int nameHeight = QFontMetrics(nameFont()).height();
    const int lineHeight = QFontMetrics(detailFont()).lineSpacing();
    int y = geometry.card.y() + kPadding;
    geometry.name = QRect(textLeft, y, textWidth, nameHeight);
    geometry.chevron = QRect(rect.x() + width - kPadding - kChevron,
                             y + (nameHeight - kChevron) / 2, kChevron, kChevron);
    y += nameHeight + kLineGap;
    // An open card drops the description for the summary of its parameters. A closed one shows the
    // description, or one line of the summary if there is none; with neither, the detail takes no
    // height.
    if (expanded) {
        geometry.details = wrappedLines(summary, detailFont(), textWidth, 2);
    } else {
        geometry.details = description.isEmpty()
                               ? wrappedLines(summary, detailFont(), textWidth, 1)
                               : wrappedLines(description, detailFont(), textWidth, 2);
    }
    const int detailHeight = int(geometry.details.size()) * lineHeight;
    geometry.detail = QRect(textLeft, y, textWidth, detailHeight);
    y += detailHeight;
    if (expanded) {
        y += kSchemaGap;
        const int boxWidth = std::max(0, width - 2 * kPadding);
        geometry.schema = QRect(textLeft, y, boxWidth,
                                schemaBoxHeight(index.data(McpToolsModel::schemaRole).toString()));
        y += geometry.schema.height();
    }
    y += kPadding;
    // QRect counts its bottom row as part of the rectangle, so y - 1 gives a height of exactly y
    // less the card's top.
    geometry.card.setBottom(y - 1);
    return geometry;
}

// The height depends on how the text wraps, so the card is measured at the width of the viewport:
// a narrower pane gives taller rows.
QSize McpToolCardDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    const int width = m_view->viewport()->width();
    const Geometry geometry = geometryFor(QRect(0, 0, width, 0), index);
    return QSize(width, geometry.card.height() + kGap);
}

// Draws the whole card without the base class, so no style background or selection appears. The
// schema's place is left to the box widget that lies over it.
void McpToolCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const
{
    const ThemeRoles &roles = ThemeRoles::current();
    const Geometry geometry = geometryFor(option.rect, index);
    const bool expanded = index.data(McpToolsModel::expandedRole).toBool();
    const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
    // A row can carry the focus state as the current one, so the view itself is asked as well.
    // Focus wins over hover in the choice of outline.
    const bool focused = option.state.testFlag(QStyle::State_HasFocus) && m_view->hasFocus();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(focused   ? roles.primary
                         : hovered ? roles.outline
                                   : roles.outlineVariant,
                         1));
    painter->setBrush(roles.surfaceContainerHigh);
    // Moving the edges in by half a pixel centres the one-pixel pen on whole pixels, which keeps
    // straight edges sharp and the outline inside the card.
    painter->drawRoundedRect(QRectF(geometry.card).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);

    painter->setFont(nameFont());
    painter->setPen(roles.onSurface);
    const QString name = index.data(McpToolsModel::nameRole).toString();
    painter->drawText(
        geometry.name, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(nameFont()).elidedText(name, Qt::ElideRight, geometry.name.width()));
    PaneFonts::icon(expanded ? u"expand_less"_s : u"expand_more"_s, ThemeRole::onSurfaceVariant)
        .paint(painter, geometry.chevron);

    painter->setFont(detailFont());
    painter->setPen(roles.onSurfaceVariant);
    const int lineHeight = QFontMetrics(detailFont()).lineSpacing();
    QRect line(geometry.detail.x(), geometry.detail.y(), geometry.detail.width(), lineHeight);
    for (const QString &text : geometry.details) {
        painter->drawText(line, Qt::AlignLeft | Qt::AlignVCenter, text);
        line.translate(0, lineHeight);
    }
    painter->restore();
}

// Makes the schema box when the list opens a persistent editor for a card. It is read-only but
// lets text be selected by mouse and keyboard, so that a schema can be copied.
QWidget *McpToolCardDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                           const QModelIndex &) const
{
    auto *box = new QPlainTextEdit(parent);
    box->setObjectName(u"mcp.tools.schema"_s);
    box->setReadOnly(true);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Long lines wrap: a narrow pane scrolls one way only.
    box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    box->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setFont(schemaFont());
    box->setFrameShape(QFrame::NoFrame);
    // Takes 4 of the 8 pixels that schemaBoxHeight() allows on each side; a margin larger than
    // that allowance would make short schemas scroll.
    box->document()->setDocumentMargin(kSchemaPadding - 4);
    styleSchemaBox(box);
    return box;
}

// The style sheet holds fixed colour values and does not follow the theme, so the list calls this
// again for each open box when the palette changes.
void McpToolCardDelegate::styleSchemaBox(QPlainTextEdit *box)
{
    const ThemeRoles &roles = ThemeRoles::current();
    box->setStyleSheet(u"QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; "
                       "border-radius: 6px; }"_s.arg(cssRgba(roles.surfaceContainerLowest),
                                                     cssRgba(roles.onSurface),
                                                     cssRgba(roles.outlineVariant)));
}

void McpToolCardDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    auto *box = qobject_cast<QPlainTextEdit *>(editor);
    const QString schema = index.data(McpToolsModel::schemaRole).toString();
    // Setting the text would clear the selection and scroll back to the top, so an equal text is
    // left in place when the view passes the data again.
    if (box && box->toPlainText() != schema) {
        box->setPlainText(schema);
    }
}

void McpToolCardDelegate::setModelData(QWidget *, QAbstractItemModel *, const QModelIndex &) const
{
    // The schema box only shows: nothing goes back.
}

void McpToolCardDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                               const QModelIndex &index) const
{
    editor->setGeometry(geometryFor(option.rect, index).schema);
}

McpToolsList::McpToolsList(QWidget *parent)
    : QListView(parent)
    , m_model(new McpToolsModel(this))
{
    setObjectName(u"mcp.tools.list"_s);
    setModel(m_model);
    setItemDelegate(new McpToolCardDelegate(this));
    // Open and closed cards differ in height; with uniform sizes the view would give every row the
    // height of one.
    setUniformItemSizes(false);
    // Lays the rows out again when the pane is resized, since a new width changes the wrapping and
    // so the heights.
    setResizeMode(QListView::Adjust);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::NoSelection);
    // Keeps clicks and keys from starting an edit, so a schema box is made only through
    // openPersistentEditor().
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(u"QListView { background: transparent; }"_s);
    connect(this, &QListView::clicked, this,
            [this](const QModelIndex &index) { toggle(index.row()); });
}

void McpToolsList::setTools(const std::optional<QString> &serverId, const std::vector<Json> &tools)
{
    m_model->setTools(serverId, tools);
    // The reset removed the view's editors but not the names of the open cards, so their boxes are
    // made anew.
    reopenEditors();
}

void McpToolsList::reopenEditors()
{
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (m_model->isExpanded(row)) {
            openPersistentEditor(m_model->index(row));
        }
    }
}

// Opens or closes one card in a fixed order: an old box goes first, then the flag changes, then
// the rows are laid out, and only then is a new box made. A row out of range is ignored.
void McpToolsList::toggle(int row)
{
    if (row < 0 || row >= m_model->rowCount()) {
        return;
    }
    const QModelIndex index = m_model->index(row);
    const bool expanding = !m_model->isExpanded(row);
    // The box goes while the card is still open, so none is left on a row whose schema rectangle
    // has become empty.
    if (!expanding) {
        closePersistentEditor(index);
    }
    m_model->setExpanded(row, expanding);
    // The row's height changed: lay the rows out again before the box takes its place.
    doItemsLayout();
    if (expanding) {
        openPersistentEditor(index);
        // The card has grown downwards and may reach below the visible part.
        scrollTo(index);
    }
}

QPlainTextEdit *McpToolsList::schemaBox(int row) const
{
    if (row < 0 || row >= m_model->rowCount() || !m_model->isExpanded(row)) {
        return nullptr;
    }
    // indexWidget() also finds persistent editors, so the list keeps no record of the boxes
    // itself.
    return qobject_cast<QPlainTextEdit *>(indexWidget(m_model->index(row)));
}

void McpToolsList::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    // With no current card, these keys go to the base class like all others, among them the arrows
    // that move the current card.
    if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)
        && currentIndex().isValid()) {
        toggle(currentIndex().row());
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void McpToolsList::changeEvent(QEvent *event)
{
    QListView::changeEvent(event);
    // Only the open boxes need this step: the delegate reads the theme's colours afresh each time
    // it paints a card.
    if (event->type() == QEvent::PaletteChange) {
        for (int row = 0; row < m_model->rowCount(); ++row) {
            if (QPlainTextEdit *box = schemaBox(row)) {
                McpToolCardDelegate::styleSchemaBox(box);
            }
        }
    }
}

McpToolsEmptyView::McpToolsEmptyView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"mcp.tools.empty"_s);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(8, 4, 8, 4);
    m_column->setSpacing(6);
    // This stretch and the one at the end centre the content. The icon is inserted later at index
    // 1, straight after this one, so anything new placed before the title has to respect that
    // index.
    m_column->addStretch(1);
    m_title = mcpSetupLabel(QString(), TextStyle{.pixelSize = 14, .weight = QFont::DemiBold}, this);
    m_title->setObjectName(u"mcp.tools.empty.title"_s);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    m_column->addWidget(m_title);
    m_message = mcpSetupLabel(
        QString(), TextStyle{.pixelSize = 12, .role = ThemeRole::onSurfaceVariant}, this);
    m_message->setObjectName(u"mcp.tools.empty.message"_s);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_column->addWidget(m_message);
    m_button = new QPushButton(this);
    m_button->setObjectName(u"mcp.tools.empty.button"_s);
    m_button->setAutoDefault(false);
    // Tall enough for the style's rounded ends.
    m_button->setMinimumHeight(36);
    ButtonStyle::apply(m_button, ButtonLook::outlined);
    m_column->addSpacing(4);
    m_column->addWidget(m_button, 0, Qt::AlignHCenter);
    m_column->addStretch(1);
    // The action is read at the time of the click, so the signal matches the state shown then.
    connect(m_button, &QPushButton::clicked, this,
            [this] { Q_EMIT buttonClicked(m_state.action); });
}

void McpToolsEmptyView::showEmptyState(const McpToolsEmptyState &state)
{
    // Compared before m_state is overwritten below, or a change would never be seen. The icon gets
    // its glyph and colour role when constructed, so a change in either needs a new one, as does
    // the first call.
    const bool iconChanged =
        !m_icon || state.icon != m_state.icon || state.errorIcon != m_state.errorIcon;
    m_state = state;
    if (iconChanged) {
        // Deleting the old icon also takes it out of the layout, so the new one goes in at the
        // same index. On the first call the pointer is null and this does nothing.
        delete m_icon;
        m_icon = new IconView(
            state.icon, state.errorIcon ? ThemeRole::error : ThemeRole::onSurfaceVariant, 32, this);
        m_icon->setObjectName(u"mcp.tools.empty.icon"_s);
        m_column->insertWidget(1, m_icon, 0, Qt::AlignHCenter);
    }
    m_title->setText(state.title);
    m_message->setText(state.message);
    const bool hasButton = state.action != McpToolsEmptyState::Action::none;
    m_button->setVisible(hasButton);
    m_button->setText(state.buttonLabel);
    m_button->setIcon(hasButton ? PaneFonts::icon(state.buttonIcon, ThemeRole::primary) : QIcon());
    m_button->setEnabled(state.buttonEnabled);
    fitIcon();
}

// Shows the icon only if the whole column fits. It is made visible before measuring because a
// layout gives no room to hidden widgets, and the result would then leave the icon out. If the
// column needs 190 at this width, a height of 160 hides the icon and 200 brings it back.
void McpToolsEmptyView::fitIcon()
{
    if (!m_icon) {
        return;
    }
    // The icon is the first to go when the area is short, so the texts and the button stay.
    m_icon->setVisible(true);
    // The wrapped texts make the height depend on the width. A layout without such a dependence
    // answers -1, and its size hint is used instead.
    const int wanted = m_column->heightForWidth(width()) > 0 ? m_column->heightForWidth(width())
                                                             : m_column->sizeHint().height();
    m_icon->setVisible(wanted <= height());
}

void McpToolsEmptyView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A change of width alone can matter too, since narrower texts wrap into more lines and leave
    // less room for the icon.
    fitIcon();
}

void McpToolsEmptyView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The labels follow the theme by themselves, but the look of the button was applied for the
    // earlier palette.
    if (event->type() == QEvent::PaletteChange) {
        ButtonStyle::apply(m_button, ButtonLook::outlined);
    }
}

} // namespace tovrin::ui
