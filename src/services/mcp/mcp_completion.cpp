/*
 * Carries one result or error from whoever settles it to the coroutines waiting for it; the
 * settled flag guards both settling paths, and take() can be repeated because it leaves the
 * outcome in place.
 */
#include "services/mcp/mcp_completion.h"

#include "services/signal_wait.h"

#include <memory>

namespace tovrin {

void McpCompletion::complete(std::optional<Json> value)
{
    if (m_settled) {
        return;
    }
    m_settled = true;
    m_value = std::move(value);
    Q_EMIT settled();
}

void McpCompletion::fail(std::exception_ptr error)
{
    if (m_settled) {
        return;
    }
    m_settled = true;
    m_error = std::move(error);
    Q_EMIT settled();
}

QCoro::Task<bool> McpCompletion::waitSettled(std::optional<std::chrono::milliseconds> limit)
{
    // An earlier signal would not be seen by a wait started now.
    if (m_settled) {
        co_return true;
    }
    auto settling = waitForSignal(this, &McpCompletion::settled, limit);
    const auto result = co_await std::move(settling);
    co_return result.signalled() || m_settled;
}

std::optional<Json> McpCompletion::take() const
{
    if (m_error) {
        std::rethrow_exception(m_error);
    }
    return m_value;
}

} // namespace tovrin
