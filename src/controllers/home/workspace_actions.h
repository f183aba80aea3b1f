#pragma once

namespace tovrin {

class ChatActions;

// What the window lends the workspace's panes besides the home screen's state.
struct WorkspaceActions
{
    // The chat actions the Run Console calls; none: its callbacks do nothing.
    ChatActions *chatActions = nullptr;
};

} // namespace tovrin
