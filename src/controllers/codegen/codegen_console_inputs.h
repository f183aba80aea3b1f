#pragma once

#include "controllers/codegen/codegen_console_panel_controller.h"

namespace tovrin {

class ChatPageState;

// The codegen console's inputs as the home screen gives them at every repaint: the selected
// agent, the screen's code generator and console logic (made on first use), the status bar's
// success-tone message, and, only while an agent is shown, the save of that agent after its run
// detail changed (the value itself is not used).
CodegenConsoleInputs codegenConsoleInputsFor(ChatPageState &state);

} // namespace tovrin
