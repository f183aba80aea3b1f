/*
 * Builds the artifacts pane and shows the controller's state in it. A stack switches between busy
 * ring, message and lists; the lists page holds the filter chips, a card of latest logs and a card
 * of recent changes, with views over models taken from the controller. Chips, refresh and rows
 * report to the controller, and its changed signal runs showState, which picks the page, checks
 * the chip and sizes the log list. Apart from that, a view puts its own place back when its model
 * is reset.
 */
#include "ui/panes/artifacts_panel.h"

#include "ui/panes/artifact_row_delegate.h"
#include "ui/widgets/busy_ring.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/pane_layout.h"
#include "ui/widgets/theme_roles.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

struct Chip
{
    QString filter;
    QString label;
};

// The order here is the order on screen and, through the button group, the tab order. showState
// finds a chip by comparing filter with the controller's value, so the strings must match.
const Chip kChips[] = {
    {u"all"_s, u"All"_s},   {u"report"_s, u"Reports"_s}, {u"log"_s, u"Logs"_s},
    {u"data"_s, u"Data"_s}, {u"document"_s, u"Docs"_s},
};

// A filter chip: outlined, filled with the primary container while selected.
void styleChip(QPushButton *chip)
{
    // The colours become fixed text in the style sheet, so changeEvent calls this again for a new
    // palette.
    const ThemeRoles &roles = ThemeRoles::current();
    QColor hover = roles.primary;
    hover.setAlphaF(0.08f);
    chip->setStyleSheet(
        u"QPushButton { background: transparent; color: %1; border: 1px solid %2;"
        " border-radius: 8px; padding: 6px 14px; }"
        " QPushButton:hover { background: %3; }"
        " QPushButton:checked { background: %4; color: %5; border-color: %4; font-weight: 600; }"
        " QPushButton:focus { border: 1px solid %6; }"_s.arg(
            cssRgba(roles.onSurfaceVariant), cssRgba(roles.outlineVariant), cssRgba(hover),
            cssRgba(roles.primaryContainer), cssRgba(roles.onSurface), cssRgba(roles.primary)));
}

QLabel *mutedLabel(const QString &text)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setProperty("tovrinRole", u"secondary"_s);
    label->setWordWrap(true);
    return label;
}

QFrame *makeCard(const QString &objectName, const QString &title, const QString &description,
                 QWidget *content)
{
    auto *card = new QFrame;
    card->setObjectName(objectName);
    // The selector names the card because labels and list views are QFrames too and a plain QFrame
    // rule would border them as well. The dot in the object name is escaped: artifacts.latest_card
    // becomes artifacts\.latest_card, where a bare dot would start a class selector.
    card->setStyleSheet(u"QFrame#%1 { border: 1px solid palette(mid); border-radius: 10px; }"_s.arg(
        QString(objectName).replace(u'.', u"\\."_s)));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(0);
    auto *titleLabel = new QLabel(title);
    titleLabel->setFont(TextStyle{.pixelSize = 14, .weight = QFont::DemiBold}.apply(card->font()));
    column->addWidget(titleLabel);
    column->addSpacing(4);
    column->addWidget(mutedLabel(description));
    column->addSpacing(10);
    column->addWidget(content, 1);
    return card;
}

} // namespace

ArtifactsPanel::ArtifactsPanel(AppPaths &paths, QWidget *parent)
    : QWidget(parent)
    , m_controller(paths)
{
    m_pane = PaneLayout::build(this, u"Select an agent to inspect outputs"_s);
    QVBoxLayout *column = m_pane.column;
    QVBoxLayout *titles = m_pane.titles;
    auto *title = new QLabel(u"Artifacts"_s);
    title->setFont(TextStyle{.pixelSize = 18, .weight = QFont::DemiBold}.apply(font()));
    titles->addWidget(title);
    titles->addWidget(
        mutedLabel(u"Recent files created or updated in ./files and ./logs. Open artifacts "
                   "directly to inspect deliverables and runtime traces."_s));
    m_refresh = new QToolButton;
    m_refresh->setObjectName(u"artifacts.refresh"_s);
    m_refresh->setIcon(PaneFonts::icon(u"refresh"_s, ThemeRole::primary));
    m_refresh->setIconSize(QSize(20, 20));
    m_refresh->setAutoRaise(true);
    m_refresh->setToolTip(u"Refresh artifacts"_s);
    m_refresh->setAccessibleName(u"Refresh artifacts"_s);
    m_pane.header->addWidget(m_refresh, 0, Qt::AlignTop);
    column->addSpacing(16);

    m_area = new QStackedWidget;
    m_ringPage = new QWidget;
    auto *ringLayout = new QVBoxLayout(m_ringPage);
    m_ring = new BusyRing(28);
    ringLayout->addWidget(m_ring, 0, Qt::AlignCenter);
    m_area->addWidget(m_ringPage);
    m_message = new QLabel;
    m_message->setObjectName(u"artifacts.message"_s);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_area->addWidget(m_message);

    m_lists = new QWidget;
    auto *lists = new QVBoxLayout(m_lists);
    lists->setContentsMargins(0, 0, 0, 0);
    lists->setSpacing(0);
    m_chips = new QWidget;
    m_chips->setObjectName(u"artifacts.chips"_s);
    auto *flow = new FlowLayout(m_chips, 8, 8);
    flow->setContentsMargins(0, 0, 0, 0);
    m_chipGroup = new QButtonGroup(this);
    // Once a chip is checked, one stays checked: clicking it again does not clear it.
    m_chipGroup->setExclusive(true);
    for (const Chip &chip : kChips) {
        auto *button = new QPushButton(chip.label);
        button->setObjectName(u"artifacts.chip."_s + chip.filter);
        button->setCheckable(true);
        button->setProperty("filter", chip.filter);
        button->setCursor(Qt::PointingHandCursor);
        styleChip(button);
        m_chipGroup->addButton(button);
        flow->addWidget(button);
    }
    lists->addWidget(m_chips);
    lists->addSpacing(12);

    m_latestView = makeList(m_controller.latestLogs(), false);
    m_latestView->setObjectName(u"artifacts.latest_logs"_s);
    // showState makes the view as tall as its rows, so there is nothing to scroll.
    m_latestView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_latestCard = makeCard(u"artifacts.latest_card"_s, u"Latest Logs"_s,
                            u"Recent run logs and workspace diagnostics for quick inspection."_s,
                            m_latestView);
    lists->addWidget(m_latestCard);
    // A widget instead of layout spacing, because it can be hidden together with the card and then
    // takes no room.
    m_latestGap = new QWidget;
    m_latestGap->setFixedHeight(12);
    lists->addWidget(m_latestGap);
    m_recentView = makeList(m_controller.recentChanges(), true);
    m_recentView->setObjectName(u"artifacts.recent_changes"_s);
    lists->addWidget(
        makeCard(u"artifacts.recent_card"_s, u"Recent Changes"_s,
                 u"Files and root workspace documents ordered by latest modification time."_s,
                 m_recentView),
        1);
    m_area->addWidget(m_lists);
    column->addWidget(m_area, 1);

    // setTabOrder takes pairs, so previous carries the chain: refresh, the chips, latest logs,
    // recent changes.
    QWidget *previous = m_refresh;
    for (QAbstractButton *button : m_chipGroup->buttons()) {
        setTabOrder(previous, button);
        previous = button;
    }
    setTabOrder(previous, m_latestView);
    setTabOrder(m_latestView, m_recentView);

    connect(m_refresh, &QToolButton::clicked, &m_controller, &ArtifactsPanelController::refresh);
    // buttonClicked comes from clicks and not from setChecked, so showState can check a chip
    // without setting the filter again.
    connect(m_chipGroup, &QButtonGroup::buttonClicked, this, [this](QAbstractButton *button) {
        m_controller.setFilter(button->property("filter").toString());
    });
    for (const QKeySequence &keys :
         {QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_R)}) {
        auto *shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, &m_controller, &ArtifactsPanelController::refresh);
    }
    connect(&m_controller, &ArtifactsPanelController::changed, this, &ArtifactsPanel::showState);
    showState();
}

ArtifactsPanel::~ArtifactsPanel() = default;

// Null when no chip has this filter; showState then leaves the checked chip as it is.
QAbstractButton *ArtifactsPanel::chip(const QString &filter) const
{
    for (QAbstractButton *button : m_chipGroup->buttons()) {
        if (button->property("filter").toString() == filter) {
            return button;
        }
    }
    return nullptr;
}

// Both lists are built here. The view owns the delegate as its child, since setItemDelegate does
// not take ownership, and the model is not owned by the view either.
QListView *ArtifactsPanel::makeList(ArtifactListModel *model, bool dividers)
{
    auto *view = new QListView;
    auto *delegate = new ArtifactRowDelegate(view);
    delegate->setDividers(dividers);
    view->setItemDelegate(delegate);
    view->setModel(model);
    view->setUniformItemSizes(true);
    view->setFrameShape(QFrame::NoFrame);
    view->setMouseTracking(true);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setStyleSheet(u"QListView { background: transparent; }"_s);
    view->installEventFilter(this);
    connect(view, &QListView::clicked, this, &ArtifactsPanel::openRow);
    // Needs the model, so it follows setModel. That order also lets the view's own reset handling,
    // connected in setModel, run before the place is put back.
    keepPlaceOnRelisting(view);
    return view;
}

void ArtifactsPanel::keepPlaceOnRelisting(QListView *view)
{
    // A relisting while an agent works replaces the rows: the selected path and the scroll
    // position are put back so the list does not jump.
    auto selected = std::make_shared<QString>();
    // Shared pointers, because the two lambdas outlive this call and pass the values from one to
    // the other.
    auto scroll = std::make_shared<int>(0);
    QAbstractItemModel *model = view->model();
    // Runs while the old rows still exist, the last moment to read the path. With view as context
    // the connection ends with the view.
    connect(model, &QAbstractItemModel::modelAboutToBeReset, view, [=] {
        const QModelIndex current = view->currentIndex();
        *selected =
            current.isValid() ? current.data(ArtifactListModel::pathRole).toString() : QString();
        *scroll = view->verticalScrollBar()->value();
    });
    connect(model, &QAbstractItemModel::modelReset, view, [=] {
        // Matches by path, since the row can change: a file at row 2 may return at row 0. A path
        // that is gone is not selected again.
        if (!selected->isEmpty()) {
            for (int row = 0; row < model->rowCount(); ++row) {
                const QModelIndex index = model->index(row, 0);
                if (index.data(ArtifactListModel::pathRole).toString() == *selected) {
                    view->setCurrentIndex(index);
                    break;
                }
            }
        }
        // Last, because setCurrentIndex may scroll to the row; the scroll bar limits the value to
        // its range.
        view->verticalScrollBar()->setValue(*scroll);
    });
}

void ArtifactsPanel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange) {
        for (QAbstractButton *button : m_chipGroup->buttons()) {
            styleChip(static_cast<QPushButton *>(button));
        }
    }
    QWidget::changeEvent(event);
}

bool ArtifactsPanel::eventFilter(QObject *watched, QEvent *event)
{
    // The filter sees the key before the view does. Returning true keeps Enter from it, even when
    // no row is current and openRow does nothing.
    if (event->type() == QEvent::KeyPress && (watched == m_latestView || watched == m_recentView)) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            openRow(static_cast<QListView *>(watched)->currentIndex());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ArtifactsPanel::openRow(const QModelIndex &index)
{
    if (!index.isValid()) {
        return;
    }
    // Relies on the view holding an ArtifactListModel directly; with a proxy model between them
    // the cast and the row number would be wrong.
    const auto *model = static_cast<const ArtifactListModel *>(index.model());
    m_controller.open(model->entries().at(index.row()));
}

void ArtifactsPanel::setInputs(std::shared_ptr<Agent> agent,
                               ArtifactsPanelController::OpenPath openPath)
{
    m_controller.setInputs(std::move(agent), std::move(openPath));
}

void ArtifactsPanel::showState()
{
    const bool hasAgent = m_controller.agent() != nullptr;
    m_pane.showContent(hasAgent);
    // The placeholder covers the content now, so the old pages may stay as they are until an agent
    // is set.
    if (!hasAgent) {
        return;
    }
    // Loading outranks failure, and failure outranks the empty message. One label serves both
    // messages, so its text is set with each.
    if (m_controller.isLoading()) {
        m_area->setCurrentWidget(m_ringPage);
    } else if (m_controller.hasFailed()) {
        m_message->setText(u"Artifacts unavailable."_s);
        m_area->setCurrentWidget(m_message);
    } else if (m_controller.entries().isEmpty()) {
        m_message->setText(
            u"No workspace changes yet. Generated reports, logs, and files will appear here."_s);
        m_area->setCurrentWidget(m_message);
    } else {
        m_area->setCurrentWidget(m_lists);
    }
    if (QAbstractButton *selected = chip(m_controller.filter())) {
        selected->setChecked(true);
    }
    const int logRows = m_controller.latestLogs()->rowCount();
    m_latestCard->setVisible(logRows > 0);
    m_latestGap->setVisible(logRows > 0);
    // Three logs give 3 * 56 = 168 pixels, the full height of the rows.
    m_latestView->setFixedHeight(logRows * ArtifactRowDelegate::rowHeight);
}

} // namespace tovrin::ui
