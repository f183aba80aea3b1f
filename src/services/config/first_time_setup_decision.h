#pragma once

#include "models/app_config.h"
#include "models/ollama_setup_status.h"

#include <QString>

#include <optional>

namespace tovrin {

// The outcome of one first-run evaluation: whether the first-run page must be shown, and why.
struct FirstTimeSetupDecision
{
    bool required = false;
    // Why the page is required; empty when it is not.
    QString message;
    // The configuration that was evaluated.
    AppConfig config;
    // Present only when the provider is "ollama" and the local runtime was checked.
    std::optional<OllamaSetupStatus> runtimeStatus;
};

} // namespace tovrin
