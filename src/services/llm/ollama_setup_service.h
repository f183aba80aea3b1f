#pragma once

#include "models/ollama_setup_status.h"
#include "services/config/local_runtime_readiness.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace tovrin {

class CommandRunner;
class ExternalUrlService;
class OllamaInstaller;

// Finds out whether the local model server is installed, running and holds a model, and drives
// it there: installs it, starts it detached (it outlives the program; nothing here stops it) and
// downloads the model. The server's address is the build settings' ollamaBaseUrl, read at each
// call. Keeps no state between calls: every answer comes from the machine at that moment.
class OllamaSetupService final : public LocalRuntimeReadiness
{
public:
    // Whether a file exists at a path, answered at once.
    using FileExists = std::function<bool(const QString &)>;
    using StatusCallback = std::function<void(const OllamaSetupStatus &)>;

    // Anything not given is the real one: a new ExternalUrlService, a ProcessCommandRunner, the
    // file system's answer and the system's package manager (run through the command runner).
    explicit OllamaSetupService(std::unique_ptr<ExternalUrlService> externalUrlService = nullptr,
                                std::unique_ptr<CommandRunner> commandRunner = nullptr,
                                FileExists fileExists = {},
                                std::unique_ptr<OllamaInstaller> installer = nullptr);
    ~OllamaSetupService() override;
    Q_DISABLE_COPY_MOVE(OllamaSetupService)

    // The status for the model: notInstalled, installedNotRunning, modelMissing or ready; any
    // error on the way gives failed with the error's text as detail. Never throws.
    QCoro::Task<OllamaSetupStatus> checkReadiness(QString model) override;

    // Installs, starts and stocks the server as far as needed, reporting every status through
    // onStatus before the step that follows it, and returns the last status: ready, or failed
    // when a step ran but did not reach its goal. Throws Exception when the installer or the
    // download fails (their output as message), when the start fails ("Failed to start Ollama:
    // <error>") or when the program is missing for the download ("Ollama executable was not
    // found.").
    QCoro::Task<OllamaSetupStatus> ensureReady(QString model, StatusCallback onStatus);

    // Opens the server's public download page in the browser; the opener's failure reaches the
    // caller.
    QCoro::Task<> openManualInstall();

    // Shortens the pause after an installation and the one between reachability checks; the
    // number and order of the checks stay the same.
    void setWaitsForTesting(std::chrono::milliseconds afterInstall,
                            std::chrono::milliseconds betweenChecks);

private:
    QCoro::Task<std::optional<QString>> resolveOllamaExecutable();
    QCoro::Task<std::optional<nlohmann::ordered_json>> fetchTagsResponse();
    QCoro::Task<> installOllama();
    QCoro::Task<> startOllamaService();
    QCoro::Task<> launchServer();
    QCoro::Task<OllamaSetupStatus> waitForReachable(QString model);
    QCoro::Task<> pullModel(QString model);

    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<ExternalUrlService> m_externalUrlService;
    std::unique_ptr<CommandRunner> m_commandRunner;
    FileExists m_fileExists;
    std::unique_ptr<OllamaInstaller> m_installer;
    std::chrono::milliseconds m_afterInstallWait{2000};
    std::chrono::milliseconds m_reachableWait{1000};
};

} // namespace tovrin
