#pragma once

#include "models/ollama_setup_status.h"

#include <QString>

namespace tovrin {

// The main button of the local runtime card: while busy "Installing Ollama...",
// "Starting Ollama..." or "Downloading Model..." in those states and "Preparing Runtime..." in any
// other; when idle "Local Runtime Ready" in ready, else "Set Up Local Runtime".
QString localRuntimeSetupButtonLabel(const OllamaSetupStatus &status, bool busy);

// The card's line under its title, which names the model only once the runtime is ready.
QString localRuntimeSetupLine(const OllamaSetupStatus &status);

} // namespace tovrin
