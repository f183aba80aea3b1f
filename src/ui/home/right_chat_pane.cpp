/*
 * Shows one of three consoles under a header that carries either a title or a row of segment
 * buttons. Each sync takes a fresh view from WorkspaceInputs, updates the header, creates the
 * console for the shown mode if it is not there yet, and gives it its inputs. Clicks and arrow
 * keys meet in choose, which only writes the mode to the state; header and body follow at the next
 * sync. m_shownSegments holds the segments the buttons were built from, and both the rebuild test
 * and choose depend on it.
 */
#include "ui/home/right_chat_pane.h"

#include "controllers/home/chat_page_state.h"
#include "controllers/home/workspace_inputs.h"
#include "services/config/app_paths.h"
#include "ui/codegen/codegen_console_panel.h"
#include "ui/planner/planner_console_panel.h"
#include "ui/run_console/chat_panel.h"
#include "ui/run_console/run_console_cards.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/segmented_choice.h"
#include "ui/widgets/theme_roles.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

using Mode = ChatPageState::RightPaneMode;

QString glyphOf(RightPaneIcon icon)
{
    // There is no default case, so compilers that check enum switches can report a new icon left
    // out here; the return below serves values outside the enum.
    switch (icon) {
    case RightPaneIcon::runActive:
        return u"play_circle_filled"_s;
    case RightPaneIcon::run:
        return u"play_circle_outline"_s;
    case RightPaneIcon::planner:
        return u"account_tree"_s;
    case RightPaneIcon::codegen:
        return u"bolt"_s;
    }
    return QString();
}

// The header row: its bottom border drawn in the outline colour of the theme in use.
class PaneHeader final : public QWidget
{
public:
    explicit PaneHeader(QWidget *parent)
        : QWidget(parent)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // The bottom pixel row, for which the header layout's bottom margin is one larger than its
        // top margin.
        painter.fillRect(QRect(0, height() - 1, width(), 1), ThemeRoles::current().outlineVariant);
    }
};

} // namespace

RightChatPane::RightChatPane(ChatPageState &state, const WorkspaceActions &actions, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_actions(actions)
{
    setObjectName(u"rightChatPane"_s);
    m_header = new PaneHeader(this);
    m_header->setObjectName(u"rightPaneHeader"_s);
    m_header->setMinimumHeight(kHeaderMinimumHeight);
    m_title = styledLabel(u"Run Console"_s, TextStyle{14, QFont::DemiBold, ThemeRole::onSurface},
                          m_header);
    m_title->setObjectName(u"rightPaneTitle"_s);
    m_switcher = new SegmentedChoice({}, m_header);
    m_switcher->setObjectName(u"rightPaneSwitcher"_s);
    // Starts hidden with no labels; syncHeader shows it once a view arrives without a title.
    m_switcher->hide();
    connect(m_switcher, &SegmentedChoice::selected, this, &RightChatPane::choose);
    auto *headerLayout = new QHBoxLayout(m_header);
    headerLayout->setContentsMargins(12, 4, 12, 5);
    headerLayout->addWidget(m_title);
    headerLayout->addWidget(m_switcher);
    headerLayout->addStretch(1);

    m_body = new QStackedWidget(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_header);
    layout->addWidget(m_body, 1);
}

RightChatPane::~RightChatPane() = default;

QWidget *RightChatPane::shownPanel() const
{
    return m_body->currentWidget();
}

// Consoles are made on first use and then stay in the stack, so switching modes keeps their
// widgets. Only the shown console receives inputs; the others are brought up to date when their
// mode is shown again. A null agent leaves everything as it was.
void RightChatPane::sync(const std::shared_ptr<Agent> &agent)
{
    if (!agent) {
        return;
    }
    m_view = WorkspaceInputs::rightPane(m_state, *agent);
    syncHeader();
    QWidget *panel = nullptr;
    switch (m_view.shown) {
    case Mode::run:
        if (!m_runConsole) {
            m_runConsole = new ChatPanel(AppPaths::instance(), m_body);
            m_runConsole->setObjectName(u"runConsole"_s);
            m_body->addWidget(m_runConsole);
            // Makers may have been set before there was a console to take them, so they are
            // applied now, ahead of the first inputs.
            installCards();
        }
        m_runConsole->setInputs(WorkspaceInputs::runConsole(m_state, m_actions, agent));
        panel = m_runConsole;
        break;
    case Mode::planner:
        if (!m_plannerConsole) {
            m_plannerConsole = new PlannerConsolePanel(m_body);
            m_plannerConsole->setObjectName(u"plannerConsole"_s);
            m_body->addWidget(m_plannerConsole);
        }
        m_plannerConsole->setInputs(WorkspaceInputs::plannerConsole(m_state, agent));
        panel = m_plannerConsole;
        break;
    case Mode::codegen:
        if (!m_codegenConsole) {
            m_codegenConsole = new CodegenConsolePanel(m_body);
            m_codegenConsole->setObjectName(u"codegenConsole"_s);
            m_body->addWidget(m_codegenConsole);
        }
        m_codegenConsole->setInputs(WorkspaceInputs::codegenConsole(m_state, agent));
        panel = m_codegenConsole;
        break;
    }
    // The first widget added to a QStackedWidget becomes current by itself, so this is needed only
    // when the mode changes.
    if (m_body->currentWidget() != panel) {
        m_body->setCurrentWidget(panel);
    }
}

// Works in either order with the creation of the run console: with a console the cards go in now,
// without one installCards returns and sync calls it again later.
void RightChatPane::setWebPanels(WebPanelMakers makers)
{
    m_webPanels = std::move(makers);
    installCards();
}

void RightChatPane::installCards()
{
    // With no report card maker the console keeps the factory it already has.
    if (!m_runConsole || !m_webPanels.reportCard) {
        return;
    }
    // The factory replaces the console's own, so it holds the console's card kinds as well.
    ConsoleCardFactory cards;
    RunConsoleCards::install(cards);
    m_webPanels.installReportsIn(cards);
    m_runConsole->setCardFactory(std::move(cards));
}

// Shows either the title or the switcher, never both, and brings the buttons in line with m_view.
void RightChatPane::syncHeader()
{
    const bool titled = m_view.title.has_value();
    m_title->setVisible(titled);
    m_switcher->setVisible(!titled);
    if (titled) {
        // Forgetting the segments makes choose ignore any index while a title is shown, and has
        // the buttons built again when segments return.
        m_shownSegments.clear();
        return;
    }
    // Rebuilt only when the segments change, not at every repaint of a streaming run.
    if (m_view.segments != m_shownSegments) {
        QStringList labels;
        for (const RightPaneSegment &segment : m_view.segments) {
            labels.append(segment.label);
        }
        // Read before the labels change, since that can take the focus from the button that holds
        // it; the first segment receives it afterwards.
        const bool hadFocus = m_switcher->isAncestorOf(QApplication::focusWidget());
        m_switcher->setLabels(labels);
        for (int i = 0; i < m_view.segments.size(); ++i) {
            QAbstractButton *button = m_switcher->segment(i);
            button->setIcon(
                PaneFonts::icon(glyphOf(m_view.segments.at(i).icon), ThemeRole::onSurfaceVariant));
            button->setAccessibleName(m_view.segments.at(i).label);
            // Each button needs the filter for its arrow keys to reach eventFilter, so it is
            // installed again after every rebuild.
            button->installEventFilter(this);
        }
        m_shownSegments = m_view.segments;
        if (hadFocus) {
            m_switcher->segment(0)->setFocus();
        }
    }
    // Stays -1 when no segment has the shown mode, so that none is marked as selected.
    int selected = -1;
    for (int i = 0; i < m_view.segments.size(); ++i) {
        if (m_view.segments.at(i).mode == m_view.shown) {
            selected = i;
        }
    }
    if (m_switcher->selectedIndex() != selected) {
        m_switcher->setSelectedIndex(selected);
    }
}

void RightChatPane::choose(int index)
{
    // The index is checked against the list the buttons were made from, which keeps button i and
    // mode i together.
    if (index < 0 || index >= m_shownSegments.size()) {
        return;
    }
    m_state.setRightPaneMode(m_shownSegments.at(index).mode);
}

bool RightChatPane::eventFilter(QObject *watched, QEvent *event)
{
    // Left and right switch to the neighbouring segment and keep the focus on it.
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Left || key == Qt::Key_Right) {
            // Finds which segment got the key. With three segments and the focus on 0, Right gives
            // next = 1 and Left gives -1, which does nothing: there is no wrapping round. A
            // watched object that is not a segment leaves index at -1, and testing index as well
            // stops Right from turning that into segment 0.
            int index = -1;
            for (int i = 0; i < m_switcher->count(); ++i) {
                if (m_switcher->segment(i) == watched) {
                    index = i;
                }
            }
            const int next = index + (key == Qt::Key_Right ? 1 : -1);
            if (index >= 0 && next >= 0 && next < m_switcher->count()) {
                const int focusIndex = next;
                choose(next);
                // Looked up again by number after choose, because changing the mode can lead to a
                // sync that rebuilds the buttons, or leaves fewer of them.
                if (QAbstractButton *segment = m_switcher->segment(focusIndex)) {
                    segment->setFocus(Qt::TabFocusReason);
                }
            }
            // The key is consumed even at either end of the row, so the button's own arrow key
            // handling does not move the focus as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tovrin::ui
