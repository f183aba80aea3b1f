#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

namespace tovrin::iim {

// The module's way to a language model: one completion for an agent. It raises no errors; a
// failed call comes back as reply text like any other.
class IimLlmAdapter
{
public:
    virtual ~IimLlmAdapter() = default;
    virtual QCoro::Task<QString> complete(QString agentId, QString prompt, QString systemText) = 0;
};

} // namespace tovrin::iim
