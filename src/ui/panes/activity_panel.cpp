/*
 * Shows the entries of an agent's activity through two nested stacks: the outer one switches
 * between a no-agent message and the content, the inner one between busy ring, empty text and
 * list. The button and the shortcuts call the controller, whose changed signal runs refreshView,
 * and that picks the pages again from the controller's state. Pages are chosen by number, so the
 * order in which the constructor adds them matters.
 */
#include "ui/panes/activity_panel.h"

#include "controllers/panes/activity_panel_controller.h"
#include "models/agent.h"
#include "ui/panes/activity_row_delegate.h"
#include "ui/widgets/busy_ring.h"
#include "ui/widgets/pane_layout.h"
#include "ui/widgets/theme_roles.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QListView>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

ActivityPanel::ActivityPanel(ActivityService &service, std::shared_ptr<Agent> agent,
                             QWidget *parent)
    : QWidget(parent)
    , m_controller(std::make_unique<ActivityPanelController>(service, std::move(agent)))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // refreshView shows page 0, the message, without an agent and page 1, the content, with one.
    m_pages = new QStackedWidget(this);
    outer->addWidget(m_pages);

    m_noAgent = styledLabel(u"Select an agent to view activity"_s,
                            {14, QFont::Normal, ThemeRole::onSurfaceVariant}, m_pages);
    m_noAgent->setAlignment(Qt::AlignCenter);
    m_pages->addWidget(m_noAgent);

    auto *content = new QWidget(m_pages);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 12, 16, 8);
    column->setSpacing(8);
    auto *header = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(
        styledLabel(u"Activity"_s, {18, QFont::DemiBold, ThemeRole::onSurface}, content));
    m_headerLine = styledLabel({}, {12, QFont::Normal, ThemeRole::onSurfaceVariant}, content);
    titles->addWidget(m_headerLine);
    header->addLayout(titles, 1);
    m_refresh = paneRefreshButton(u"Refresh"_s, content);
    header->addWidget(m_refresh, 0, Qt::AlignTop);
    column->addLayout(header);

    // Numbered in the order added: 0 is the busy page, 1 the empty text, 2 the list.
    m_body = new QStackedWidget(content);
    m_busy = addBusyPage(m_body);
    m_empty = styledLabel(u"No activity recorded."_s,
                          {14, QFont::Normal, ThemeRole::onSurfaceVariant}, m_body);
    m_empty->setAlignment(Qt::AlignCenter);
    m_body->addWidget(m_empty);
    m_list = new QListView(m_body);
    m_list->setModel(&m_controller->rows());
    m_list->setItemDelegate(new ActivityRowDelegate(m_list));
    // Holds because the delegate's size hint is the same for each row; the view can then measure
    // one row instead of the whole list.
    m_list->setUniformItemSizes(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setMouseTracking(true);
    m_body->addWidget(m_list);
    column->addWidget(m_body, 1);
    m_pages->addWidget(content);

    connect(m_refresh, &QToolButton::clicked, this, [this] { m_controller->refresh(); });
    for (const QKeySequence &keys : {QKeySequence(Qt::Key_F5), QKeySequence(u"Ctrl+R"_s)}) {
        auto *shortcut = new QShortcut(keys, this);
        // Limits F5 and Ctrl+R to times when the focus is in this panel or a child of it, which is
        // why refreshView takes care not to lose the focus.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] { m_controller->refresh(); });
    }
    connect(m_controller.get(), &ActivityPanelController::changed, this, [this] { refreshView(); });
    refreshView();
}

// Defined here because the unique_ptr needs the full controller type to delete it, and the header
// just declares that type.
ActivityPanel::~ActivityPanel() = default;

void ActivityPanel::setAgent(std::shared_ptr<Agent> agent)
{
    m_controller->setAgent(std::move(agent));
}

void ActivityPanel::refreshView()
{
    if (!m_controller->hasAgent()) {
        m_pages->setCurrentIndex(0);
        return;
    }
    m_pages->setCurrentIndex(1);
    m_headerLine->setText(m_controller->headerLine());
    // Hiding the focused list or button would send the focus out of the pane, and F5 with it:
    // the pane holds the focus during a read and hands it to the list afterwards.
    QWidget *focused = QApplication::focusWidget();
    // isAncestorOf is false for the widget itself, so the panel holding the focus is tested apart;
    // that is the case when a read ends.
    const bool focusInside = focused && (focused == this || isAncestorOf(focused));
    if (focusInside && focused != this) {
        setFocus(Qt::OtherFocusReason);
    }
    // Comes after the focus move, because disabling a focused button passes its focus on.
    m_refresh->setEnabled(!m_controller->isLoading());
    if (m_controller->isLoading()) {
        m_body->setCurrentIndex(0);
    } else if (m_controller->rows().rowCount() == 0) {
        m_body->setCurrentIndex(1);
    } else {
        m_body->setCurrentIndex(2);
        if (focusInside) {
            m_list->setFocus(Qt::OtherFocusReason);
        }
    }
}

} // namespace tovrin::ui
