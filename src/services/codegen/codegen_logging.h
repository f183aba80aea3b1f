#pragma once

#include <QLoggingCategory>

namespace tovrin {

// The log category of the code generation services, "tovrin.codegen"; defined in codegen_chat.cpp.
Q_DECLARE_LOGGING_CATEGORY(lcCodegen)

} // namespace tovrin
