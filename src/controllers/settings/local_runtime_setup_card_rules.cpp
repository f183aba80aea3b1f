/*
 * Turns an Ollama setup status into the button label and the line of the local runtime card, from
 * the arguments alone.
 */
#include "controllers/settings/local_runtime_setup_card_rules.h"

using namespace Qt::StringLiterals;

namespace tovrin {

QString localRuntimeSetupButtonLabel(const OllamaSetupStatus &status, bool busy)
{
    // The busy flag is tested before the state: a ready status while busy reads "Preparing
    // Runtime...", and pullingModel without the flag reads "Set Up Local Runtime".
    if (!busy) {
        return status.state == OllamaSetupState::ready ? u"Local Runtime Ready"_s
                                                       : u"Set Up Local Runtime"_s;
    }
    switch (status.state) {
    case OllamaSetupState::installing:
        return u"Installing Ollama..."_s;
    case OllamaSetupState::starting:
        return u"Starting Ollama..."_s;
    case OllamaSetupState::pullingModel:
        return u"Downloading Model..."_s;
    default:
        return u"Preparing Runtime..."_s;
    }
}

QString localRuntimeSetupLine(const OllamaSetupStatus &status)
{
    if (status.state == OllamaSetupState::ready) {
        return u"Ollama is reachable and %1 is available locally."_s.arg(status.model);
    }
    return u"Local runs use Ollama on this machine. The default recommendation is gemma4:e2b."_s;
}

} // namespace tovrin
