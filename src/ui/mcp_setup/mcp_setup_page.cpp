/*
 * Puts the setup page together around a controller it owns. Each changed() signal leads to
 * showState(), which refreshes the sidebar, the editor, the sign-in buttons and the tools area;
 * loading and saving go the other way as controller tasks. Sizes take a separate path: the regions
 * have no layout, and arrangeRegions() places them by hand whenever the page or their container is
 * resized.
 */
#include "ui/mcp_setup/mcp_setup_page.h"

#include "controllers/mcp_setup/mcp_setup_controller.h"
#include "services/task_scope.h"
#include "ui/mcp_setup/mcp_server_editor.h"
#include "ui/mcp_setup/mcp_servers_sidebar.h"
#include "ui/mcp_setup/mcp_sign_in_buttons.h"
#include "ui/mcp_setup/mcp_tools_area.h"
#include "ui/mcp_setup/modal_mcp_setup_dialogs.h"
#include "ui/widgets/button_style.h"
#include "ui/widgets/card_button.h"
#include "ui/widgets/pane_fonts.h"
#include "ui/widgets/theme_roles.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovrin::ui {

namespace {

constexpr int kSetupPageMargin = 16;
constexpr int kSetupPageGap = 12;
constexpr int kWideFrom = 1180;
constexpr int kMediumFrom = 820;
// These sizes are widths for regions standing side by side and heights for stacked ones:
// kMediumTools, kNarrowSidebar and kNarrowTools are heights.
constexpr int kWideSidebar = 320;
constexpr int kWideTools = 360;
constexpr int kMediumSidebar = 280;
constexpr int kMediumTools = 260;
constexpr int kNarrowSidebar = 220;
constexpr int kNarrowTools = 220;
constexpr int kNarrowEditorMinimum = 160;

// Calls back whenever the watched widget changes size.
class ResizeWatch final : public QObject
{
public:
    // The watched widget becomes the parent and deletes the watch with itself, so the callback
    // must stay valid as long as that widget lives.
    ResizeWatch(QWidget *watched, std::function<void()> onResize)
        : QObject(watched)
        , m_onResize(std::move(onResize))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize) {
            m_onResize();
        }
        // The event is only observed; passing it on lets the widget handle its resize as usual.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_onResize;
};

} // namespace

// The limits belong to the wider layout: 1180 is wide, 1179 medium, 820 medium and 819 narrow. The
// page passes the width inside its margins, so a page 1200 wide has 1168 here and is medium.
McpSetupLayout mcpSetupLayoutFor(int width)
{
    if (width >= kWideFrom) {
        return McpSetupLayout::wide;
    }
    return width >= kMediumFrom ? McpSetupLayout::medium : McpSetupLayout::narrow;
}

McpSetupPage::McpSetupPage(McpSetupPageInputs inputs, QWidget *parent)
    : QWidget(parent)
    , m_controller(new McpSetupController(std::move(inputs), this))
{
    setObjectName(u"mcp.page"_s);
    // Made after the controller, so it is destroyed after it.
    m_controller->setDialogs(new ModalMcpSetupDialogs(this));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kSetupPageMargin, 12, kSetupPageMargin, kSetupPageMargin);
    column->setSpacing(12);

    auto *top = new QHBoxLayout;
    top->setSpacing(12);
    m_back = new CardButton(u"Back"_s, this);
    m_back->setObjectName(u"mcp.back"_s);
    m_back->setIcon(PaneFonts::icon(u"arrow_back"_s, ThemeRole::primary));
    ButtonStyle::apply(m_back, ButtonLook::text);
    connect(m_back, &QPushButton::clicked, this, [this] {
        // The callback is optional; without one the button does nothing.
        if (const std::function<void()> &onBack = m_controller->inputs().onBack) {
            onBack();
        }
    });
    top->addWidget(m_back, 0, Qt::AlignVCenter);
    m_title =
        mcpSetupLabel(u"MCP Setup"_s, TextStyle{.pixelSize = 20, .weight = QFont::DemiBold}, this);
    m_title->setObjectName(u"mcp.title"_s);
    top->addWidget(m_title, 1, Qt::AlignVCenter);
    column->addLayout(top);

    m_regions = new QWidget(this);
    m_regions->setObjectName(u"mcp.regions"_s);
    m_sidebar = new McpServersSidebar(*m_controller, m_regions);
    m_editor = new McpServerEditor(*m_controller, m_regions);
    m_tools = new McpToolsArea(*m_controller, m_regions);
    // Needs the editor first, because the sign-in controls go into its row of header buttons.
    m_signIn = new McpSignInButtons(*m_controller, m_editor->headerButtons());
    // The column layout can resize the container without the page changing size, so the container
    // is watched as well.
    new ResizeWatch(m_regions, [this] { arrangeRegions(); });
    column->addWidget(m_regions, 1);

    auto *save = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
    save->setContext(Qt::WidgetWithChildrenShortcut);
    connect(save, &QShortcut::activated, this, [this] {
        // The shortcut is not tied to the "Save" button, so it has to check for itself whether
        // saving is possible.
        if (m_controller->selectedServerId() && m_controller->saveEnabled()) {
            m_controller->tasks().start(u"Saving the MCP server"_s, m_controller->handleSave());
        }
    });
    auto *search = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this);
    search->setContext(Qt::WidgetWithChildrenShortcut);
    connect(search, &QShortcut::activated, this, [this] {
        m_sidebar->searchField()->setFocus(Qt::ShortcutFocusReason);
        // With the old search selected, typing replaces it.
        m_sidebar->searchField()->selectAll();
    });

    // Connected and shown once before open() starts, so the page has a state to show from the
    // beginning and misses no change during loading.
    connect(m_controller, &McpSetupController::changed, this, &McpSetupPage::showState);
    showState();
    m_controller->tasks().start(u"Loading MCP servers"_s, m_controller->open());
}

McpSetupPage::~McpSetupPage()
{
    // Runs while the controller and the regions still exist, as the child objects are deleted only
    // after this body. After closePage() this is a second call, which close() has to bear.
    m_controller->close();
}

void McpSetupPage::closePage()
{
    m_controller->close();
}

void McpSetupPage::showState()
{
    m_sidebar->showState();
    m_editor->showState();
    m_signIn->showState();
    m_tools->showState();
}

void McpSetupPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The button's own style sheet changes its palette: it is restyled from here.
    if (event->type() == QEvent::PaletteChange) {
        ButtonStyle::apply(m_back, ButtonLook::text);
    }
}

void McpSetupPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrangeRegions();
}

// Positions are relative to m_regions, so the page margins and the top row play no part.
void McpSetupPage::arrangeRegions()
{
    const int width = m_regions->width();
    const int height = m_regions->height();
    m_layout = mcpSetupLayoutFor(width);
    switch (m_layout) {
    case McpSetupLayout::wide: {
        // With a width of 1300 the editor gets 1300 - 320 - 360 - 24 = 596 and spans 332 to 928;
        // the tools start at 940.
        const int editorWidth = std::max(0, width - kWideSidebar - kWideTools - 2 * kSetupPageGap);
        m_sidebar->setGeometry(0, 0, kWideSidebar, height);
        m_editor->setGeometry(kWideSidebar + kSetupPageGap, 0, editorWidth, height);
        m_tools->setGeometry(width - kWideTools, 0, kWideTools, height);
        break;
    }
    case McpSetupLayout::medium: {
        const int x = kMediumSidebar + kSetupPageGap;
        const int rightWidth = std::max(0, width - x);
        // At a height of 700 the editor gets 428 and the tools start at 440. The lower bound keeps
        // the height from going negative below 272.
        const int editorHeight = std::max(0, height - kMediumTools - kSetupPageGap);
        m_sidebar->setGeometry(0, 0, kMediumSidebar, height);
        m_editor->setGeometry(x, 0, rightWidth, editorHeight);
        m_tools->setGeometry(x, editorHeight + kSetupPageGap, rightWidth, kMediumTools);
        break;
    }
    case McpSetupLayout::narrow: {
        // A height of 700 leaves the editor 236. At 500 only 36 would be left, so the minimum of
        // 160 applies; the column is thus at least 624 high.
        const int editorHeight = std::max(
            kNarrowEditorMinimum, height - kNarrowSidebar - kNarrowTools - 2 * kSetupPageGap);
        m_sidebar->setGeometry(0, 0, width, kNarrowSidebar);
        m_editor->setGeometry(0, kNarrowSidebar + kSetupPageGap, width, editorHeight);
        m_tools->setGeometry(0, kNarrowSidebar + editorHeight + 2 * kSetupPageGap, width,
                             kNarrowTools);
        break;
    }
    }
}

} // namespace tovrin::ui
