/*
 * Answers whether the local model server is ready for a model by looking for its program, then
 * asking the server for its model list, and turns each outcome into a status. ensureReady climbs
 * the same steps by installing, starting and downloading, with a new check after each step
 * deciding whether to go on. The calls share the command runner and the network manager but no
 * results, so the program's path and the list are looked up each time. Errors inside a check
 * become a failed status, while errors of the steps themselves leave ensureReady as exceptions.
 */
#include "services/llm/ollama_setup_service.h"

#include "models/exceptions.h"
#include "models/json_support.h"
#include "platform/build_settings.h"
#include "platform/ollama_programs.h"
#include "platform/program_path.h"
#include "services/http_exchange.h"
#include "services/llm/llm_endpoints.h"
#include "services/llm/ollama_installer.h"
#include "services/process_command_runner.h"
#include "services/system/external_url_service.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QSet>
#include <qcoro/qcorotimer.h>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

Q_LOGGING_CATEGORY(lcOllamaSetup, "tovrin.llm")

// One deadline over the whole model-list exchange.
constexpr std::chrono::seconds kTagsTimeLimit{3};
// Checks made one pause apart after starting the server, before the last one.
constexpr int kReachableAttempts = 8;

// Shared by launchServer and pullModel. From a start it arrives wrapped, as "Failed to start
// Ollama: Ollama executable was not found."
const QString kExecutableNotFound = u"Ollama executable was not found."_s;
const QString kServeArgument = u"serve"_s;
const QString kPullArgument = u"pull"_s;

// The values are matched to the fields of OllamaSetupStatus by position, and three neighbouring
// ones are bools, so a changed field order there would still compile and mix them up.
OllamaSetupStatus statusOf(QString model, bool installed, bool reachable, bool modelAvailable,
                           OllamaSetupState state, QString message,
                           std::optional<QString> detail = std::nullopt)
{
    return {std::move(model),   installed,        reachable, modelAvailable, state,
            std::move(message), std::move(detail)};
}

// The flags build up in a fixed order: none here, then installed, then reachable, then
// modelAvailable in readyStatus. ensureReady tests them in that order to find the first step still
// to do.
OllamaSetupStatus notInstalledStatus(const QString &model)
{
    return statusOf(model, false, false, false, OllamaSetupState::notInstalled,
                    u"Ollama is not installed on this machine yet."_s);
}

OllamaSetupStatus installedNotRunningStatus(const QString &model)
{
    return statusOf(model, true, false, false, OllamaSetupState::installedNotRunning,
                    u"Ollama is installed, but the local service is not reachable."_s);
}

OllamaSetupStatus modelMissingStatus(const QString &model)
{
    return statusOf(model, true, true, false, OllamaSetupState::modelMissing,
                    u"%1 is not available locally yet."_s.arg(model));
}

OllamaSetupStatus readyStatus(const QString &model)
{
    return statusOf(model, true, true, true, OllamaSetupState::ready,
                    u"Ollama is ready and %1 is available locally."_s.arg(model));
}

OllamaSetupStatus checkFailedStatus(const QString &model, const QString &error)
{
    return statusOf(model, false, false, false, OllamaSetupState::failed,
                    u"The local runtime check failed."_s, error);
}

// This and the next two are progress reports, passed to onStatus but not returned. Their flags
// show what holds before the step begins: nothing for installing, installed for starting,
// installed and reachable for pulling.
OllamaSetupStatus installingStatus(const QString &model)
{
    return statusOf(model, false, false, false, OllamaSetupState::installing,
                    u"Installing Ollama on this machine."_s);
}

OllamaSetupStatus startingStatus(const QString &model)
{
    return statusOf(model, true, false, false, OllamaSetupState::starting,
                    u"Starting the local Ollama service."_s);
}

OllamaSetupStatus pullingModelStatus(const QString &model)
{
    return statusOf(model, true, true, false, OllamaSetupState::pullingModel,
                    u"Downloading %1 for local runs."_s.arg(model));
}

// All flags are false even when the server is installed or running, so after a failed setup the
// state and text tell what happened, not the flags.
OllamaSetupStatus setupFailedStatus(const QString &model, const QString &text)
{
    return statusOf(model, false, false, false, OllamaSetupState::failed, text, text);
}

// The trimmed, non-empty names of the model list; a missing or null "models" holds none.
QSet<QString> modelNamesOf(const Json &tags)
{
    QSet<QString> names;
    const auto models = tags.find("models");
    // A server without models thus leads to modelMissing and a download, not to a failed check.
    if (models == tags.end() || models->is_null()) {
        return names;
    }
    if (!models->is_array()) {
        throw FormatException(
            u"The model list's \"models\" is not an array: %1"_s.arg(dumpCompact(*models)));
    }
    for (const Json &entry : *models) {
        // A null entry is passed over, but any other entry that is not an object fails the whole
        // check.
        if (entry.is_null()) {
            continue;
        }
        if (!entry.is_object()) {
            throw FormatException(
                u"An entry of the model list is not an object: %1"_s.arg(dumpCompact(entry)));
        }
        const QString name = textFormOf(entry, "name").trimmed();
        // Blank names are dropped, so an empty model name can never count as available.
        if (!name.isEmpty()) {
            names.insert(name);
        }
    }
    return names;
}

// Exit code 0 passes; otherwise the program's trimmed standard error, or its trimmed standard
// output when that is empty, is the failure.
void requireSuccess(const CommandResult &result)
{
    if (result.exitCode == 0) {
        return;
    }
    const QString error = result.standardError.trimmed();
    // Exit code 1 with a blank standard error and "disk full" on standard output throws "disk
    // full".
    throw Exception(error.isEmpty() ? result.standardOutput.trimmed() : error);
}

// A directory at the path does not count as the program.
bool fileExistsOnDisk(const QString &path)
{
    return QFileInfo(path).isFile();
}

} // namespace

// The default installer keeps a reference to *m_commandRunner, so m_commandRunner must stay
// declared before m_installer: it is then built first and destroyed last. An installer passed in
// is used as it is and does not receive this runner.
OllamaSetupService::OllamaSetupService(std::unique_ptr<ExternalUrlService> externalUrlService,
                                       std::unique_ptr<CommandRunner> commandRunner,
                                       FileExists fileExists,
                                       std::unique_ptr<OllamaInstaller> installer)
    : m_network(std::make_unique<QNetworkAccessManager>())
    , m_externalUrlService(externalUrlService ? std::move(externalUrlService)
                                              : std::make_unique<ExternalUrlService>())
    , m_commandRunner(commandRunner ? std::move(commandRunner)
                                    : std::make_unique<ProcessCommandRunner>())
    , m_fileExists(fileExists ? std::move(fileExists) : FileExists(fileExistsOnDisk))
    , m_installer(installer ? std::move(installer) : OllamaInstaller::create(*m_commandRunner))
{
}

// Defined here because the header only forward-declares the owned classes, and unique_ptr needs
// their full definitions to delete them.
OllamaSetupService::~OllamaSetupService() = default;

void OllamaSetupService::setWaitsForTesting(std::chrono::milliseconds afterInstall,
                                            std::chrono::milliseconds betweenChecks)
{
    m_afterInstallWait = afterInstall;
    m_reachableWait = betweenChecks;
}

QCoro::Task<OllamaSetupStatus> OllamaSetupService::checkReadiness(QString model)
{
    try {
        // The program is looked for first and the server is asked only when one is found, so
        // notInstalled says nothing about whether a server answers.
        const std::optional<QString> program = co_await resolveOllamaExecutable();
        if (!program) {
            co_return notInstalledStatus(model);
        }
        const std::optional<Json> tags = co_await fetchTagsResponse();
        if (!tags) {
            co_return installedNotRunningStatus(model);
        }
        // The match is exact, including case.
        co_return modelNamesOf(*tags).contains(model) ? readyStatus(model)
                                                      : modelMissingStatus(model);
    } catch (const std::exception &) {
        co_return checkFailedStatus(model, currentErrorText());
    }
}

QCoro::Task<OllamaSetupStatus> OllamaSetupService::ensureReady(QString model,
                                                               StatusCallback onStatus)
{
    const auto report = [&onStatus](const OllamaSetupStatus &status) {
        if (onStatus) {
            onStatus(status);
        }
    };

    // On a fresh machine where every step works and the server needs starting, onStatus sees
    // notInstalled, installing, installedNotRunning, starting, modelMissing, pullingModel and
    // ready, in this order.
    OllamaSetupStatus status = co_await checkReadiness(model);
    report(status);
    if (status.state == OllamaSetupState::ready) {
        co_return status;
    }

    // A failed check has every flag false, so it leads here as well.
    if (!status.installed) {
        report(installingStatus(model));
        co_await installOllama();
        // Unlike the start below, the installation is checked only once, after this single pause
        // of 2000 ms by default.
        co_await QCoro::sleepFor(m_afterInstallWait);
        status = co_await checkReadiness(model);
        report(status);
        if (!status.installed) {
            // This failure is only returned; the last status onStatus received is the one from the
            // check above. The two later failures work the same way.
            co_return setupFailedStatus(model,
                                        u"Ollama installation did not complete successfully."_s);
        }
    }

    // The flag comes from the newest check, so if the installation already brought the server up,
    // the start is skipped.
    if (!status.reachable) {
        report(startingStatus(model));
        co_await startOllamaService();
        status = co_await waitForReachable(model);
        report(status);
        if (!status.reachable) {
            co_return setupFailedStatus(
                model, u"Ollama installed successfully, but the local service did not start."_s);
        }
    }

    if (!status.modelAvailable) {
        report(pullingModelStatus(model));
        co_await pullModel(model);
        // Exit code 0 of the download is not enough: the model must also appear in a newly fetched
        // list.
        status = co_await checkReadiness(model);
        report(status);
        if (!status.modelAvailable) {
            co_return setupFailedStatus(model, u"%1 did not finish downloading."_s.arg(model));
        }
    }
    // Only a ready status gets this far, since it is the only one with modelAvailable set.
    co_return status;
}

QCoro::Task<> OllamaSetupService::openManualInstall()
{
    co_await m_externalUrlService->open(platform::BuildSettings::current().ollamaDownloadUrl);
}

QCoro::Task<std::optional<QString>> OllamaSetupService::resolveOllamaExecutable()
{
    // Looked up anew every time: an installation in the meantime changes the answer.
    if (const std::optional<platform::LaunchCommand> lookup =
            platform::OllamaPrograms::pathLookupCommand()) {
        std::optional<CommandResult> result;
        try {
            result = co_await m_commandRunner->run(lookup->program, lookup->arguments);
        } catch (const std::exception &) {
            // Not being able to ask is the same as not finding it there.
            qCDebug(lcOllamaSetup) << "Looking up ollama on the PATH failed:" << currentErrorText();
        }
        // The lookup may print several paths; the first non-blank line wins. Splitting at the line
        // feed leaves a carriage return on Windows line ends, which trimmed() removes.
        if (result && result->exitCode == 0) {
            const QStringList lines = result->standardOutput.split(u'\n');
            for (const QString &line : lines) {
                const QString path = line.trimmed();
                if (!path.isEmpty()) {
                    co_return path;
                }
            }
        }
    } else if (std::optional<QString> onPath = platform::findProgramOnPath(u"ollama"_s)) {
        // Used only where the platform has no lookup command. A lookup that ran and found nothing
        // goes straight on to the install locations.
        co_return onPath;
    }
    // The list's order is the order of preference, as the first existing file is returned.
    const QStringList candidates = platform::OllamaPrograms::installCandidates();
    for (const QString &candidate : candidates) {
        if (m_fileExists(candidate)) {
            co_return candidate;
        }
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<Json>> OllamaSetupService::fetchTagsResponse()
{
    const QString url =
        LlmEndpoints::fromBuildSettings(platform::BuildSettings::current()).ollamaTagsUrl;
    std::optional<HttpExchange::Reply> reply;
    try {
        reply = co_await HttpExchange::send(*m_network, QNetworkRequest(QUrl(url)), "GET", {},
                                            std::chrono::milliseconds(kTagsTimeLimit));
    } catch (const Exception &) {
        // No HTTP status at all: the server refused or could not be reached.
        co_return std::nullopt;
    }
    // An error status counts as not running too, so ensureReady answers it with a start.
    if (!reply || !reply->ok()) {
        co_return std::nullopt;
    }
    // Parsing stays outside the try block above: a malformed body must reach checkReadiness as an
    // error and become failed, not pass for a server that is down.
    Json body = parseJson(reply->body);
    if (!body.is_object()) {
        throw FormatException(u"The model list is not a JSON object: %1"_s.arg(dumpCompact(body)));
    }
    co_return body;
}

QCoro::Task<> OllamaSetupService::installOllama()
{
    const CommandResult result = co_await m_installer->install();
    requireSuccess(result);
}

QCoro::Task<> OllamaSetupService::startOllamaService()
{
    QString failure;
    try {
        co_await launchServer();
    } catch (const std::exception &) {
        failure = currentErrorText();
    }
    if (!failure.isNull()) {
        throw Exception(u"Failed to start Ollama: %1"_s.arg(failure));
    }
}

QCoro::Task<> OllamaSetupService::launchServer()
{
    // Looked up here again because the program may have been installed since the first check.
    const std::optional<QString> program = co_await resolveOllamaExecutable();
    if (!program) {
        throw Exception(kExecutableNotFound);
    }
    const QStringList arguments(kServeArgument);
    // Nothing here waits for the server to answer; that is left to waitForReachable.
    co_await m_commandRunner->startDetached(*program, arguments, false);
}

QCoro::Task<OllamaSetupStatus> OllamaSetupService::waitForReachable(QString model)
{
    // Eight checks, each followed by a pause, then a ninth after the last pause: with the default
    // of 1000 ms the pauses alone take 8 seconds before the start is given up.
    for (int attempt = 0; attempt < kReachableAttempts; ++attempt) {
        // checkReadiness does not throw, so a check that fails during startup counts as not
        // reachable yet and the loop goes on.
        OllamaSetupStatus status = co_await checkReadiness(model);
        if (status.reachable) {
            co_return status;
        }
        co_await QCoro::sleepFor(m_reachableWait);
    }
    OllamaSetupStatus last = co_await checkReadiness(model);
    co_return last;
}

QCoro::Task<> OllamaSetupService::pullModel(QString model)
{
    const std::optional<QString> program = co_await resolveOllamaExecutable();
    if (!program) {
        throw Exception(kExecutableNotFound);
    }
    QStringList arguments(kPullArgument);
    // The name is an argument of its own, giving the list "pull", model.
    arguments.append(model);
    // The result arrives only when the program has ended, so no progress is reported during the
    // download.
    const CommandResult result = co_await m_commandRunner->run(*program, arguments);
    requireSuccess(result);
}

} // namespace tovrin
