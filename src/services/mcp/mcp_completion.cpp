#include "services/mcp/mcp_completion.h"

#include <qcoro/qcorosignal.h>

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
    if (m_settled) {
        co_return true;
    }
    if (!limit) {
        co_await qCoro(this, &McpCompletion::settled);
        co_return true;
    }
    const auto result = co_await qCoro(this, &McpCompletion::settled, *limit);
    co_return result.has_value() || m_settled;
}

std::optional<Json> McpCompletion::take() const
{
    if (m_error) {
        std::rethrow_exception(m_error);
    }
    return m_value;
}

} // namespace tovrin
