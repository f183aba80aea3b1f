#pragma once

// Shared by the MCP setup controller's units only.
#include "controllers/mcp_setup/mcp_setup_controller.h"

#include <QPointer>

namespace tovrin {

// Counts an action of one kind as running while it lives, then tells the page.
class McpSetupController::BusyHold final
{
public:
    BusyHold(McpSetupController &controller, McpSetupBusy flag, bool alreadyCounted = false)
        : m_controller(&controller)
        , m_index(std::size_t(flag))
    {
        if (!alreadyCounted) {
            ++controller.m_busy[m_index];
        }
    }
    ~BusyHold()
    {
        if (m_controller) {
            --m_controller->m_busy[m_index];
            m_controller->notify();
        }
    }
    Q_DISABLE_COPY_MOVE(BusyHold)

private:
    QPointer<McpSetupController> m_controller;
    std::size_t m_index;
};

} // namespace tovrin
