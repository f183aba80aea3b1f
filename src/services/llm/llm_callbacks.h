#pragma once

#include <QString>

#include <functional>

namespace tovrin {

// Receives each non-empty fragment of assistant text or reasoning as a reply streams in.
using LlmTextDeltaCallback = std::function<void(const QString &delta)>;
// Answers true once the run or planner turn that asked for the reply has been stopped.
using LlmCancelPredicate = std::function<bool()>;

} // namespace tovrin
