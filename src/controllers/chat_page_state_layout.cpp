// The home screen's primary views: which one fills the area between title bar and status bar.
#include "controllers/chat_page_state.h"

namespace tovrin {

void ChatPageState::showWorkspace()
{
    showPrimaryView(PrimaryView::workspace);
}

void ChatPageState::showMcpSetup()
{
    showPrimaryView(PrimaryView::mcpSetup);
}

void ChatPageState::showFeedback()
{
    showPrimaryView(PrimaryView::feedback);
}

void ChatPageState::showUsage()
{
    showPrimaryView(PrimaryView::usage);
}

void ChatPageState::showPrimaryView(PrimaryView view)
{
    if (!isShown()) {
        return;
    }
    repaint([&] { m_primaryView = view; });
}

} // namespace tovrin
