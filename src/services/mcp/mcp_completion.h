#pragma once

#include "models/json_support.h"

#include <QObject>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <optional>

namespace tovrin {

// A one-shot completion of the MCP client: an initialization signal or a pending request. It is
// settled once, with a value (absent for a reply without "result") or an error; later settles
// are ignored. Waiters hold it by shared pointer, so it outlives the tables it was removed from.
class McpCompletion final : public QObject
{
    Q_OBJECT

public:
    McpCompletion() = default;

    bool isSettled() const { return m_settled; }
    void complete(std::optional<Json> value = std::nullopt);
    void fail(std::exception_ptr error);

    // Waits until settled (without a limit when none is given): true once settled, false when the
    // limit passed first. Read the outcome with take().
    QCoro::Task<bool> waitSettled(std::optional<std::chrono::milliseconds> limit);
    // The value, or the error thrown; call once settled.
    std::optional<Json> take() const;

Q_SIGNALS:
    void settled();

private:
    bool m_settled = false;
    std::optional<Json> m_value;
    std::exception_ptr m_error;
};

} // namespace tovrin
