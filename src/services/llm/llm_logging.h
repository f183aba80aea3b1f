#pragma once

#include <QLoggingCategory>

namespace tovrin {

// The log category of the model services (information and above by default), "tovrin.llm"; defined
// in llm_debug_log.cpp.
Q_DECLARE_LOGGING_CATEGORY(lcLlm)

} // namespace tovrin
