#pragma once

#include <QLoggingCategory>

namespace tovrin {

// The log category of the screen controllers, "tovrin.controllers"; defined in chat_page_state.cpp.
Q_DECLARE_LOGGING_CATEGORY(lcControllers)

} // namespace tovrin
