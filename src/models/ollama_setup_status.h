#pragma once

#include <QString>

#include <optional>

namespace tovrin {

// Where the local model server stands for one model.
enum class OllamaSetupState {
    checking,
    notInstalled,
    installedNotRunning,
    modelMissing,
    installing,
    starting,
    pullingModel,
    ready,
    failed,
};

// The local model server's status for one model, with one sentence for the user.
struct OllamaSetupStatus
{
    QString model;
    bool installed = false;
    bool reachable = false;
    bool modelAvailable = false;
    OllamaSetupState state = OllamaSetupState::checking;
    QString message;
    // Error detail, shown in the error colour.
    std::optional<QString> detail;

    friend bool operator==(const OllamaSetupStatus &, const OllamaSetupStatus &) = default;
};

} // namespace tovrin
