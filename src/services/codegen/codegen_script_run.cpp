// The compiled run: the script's interpreter process under the time limit, the environment that
// hands it what the selected servers need, and the console's run_workflow_script tool.

#include "models/ecma_text.h"
#include "models/exceptions.h"
#include "models/file_io.h"
#include "platform/process_job.h"
#include "platform/program_path.h"
#include "services/child_process.h"
#include "services/codegen/codegen_logging.h"
#include "services/codegen/codegen_service.h"
#include "services/codegen/compiled_run_record.h"
#include "services/config/app_paths.h"
#include "services/config/auth_service.h"
#include "services/mcp/access_grant_service.h"
#include "services/mcp/mcp_oauth_client.h"
#include "services/mcp/mcp_oauth_service.h"
#include "services/mcp/mcp_service.h"
#include "services/stream_line_reader.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <nlohmann/json.hpp>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// How often a running script's cancellation predicate is asked.
constexpr std::chrono::milliseconds kCancelPoll{200};

// One program-wide value behind both the getter and the setter, five minutes until changed. The
// reference lets the setter write to the static itself.
std::chrono::milliseconds &scriptTimeLimitSetting()
{
    static std::chrono::milliseconds limit = std::chrono::seconds(300);
    return limit;
}

// The job of every compiled script this program runs, so none outlives it.
platform::ProcessJob &scriptJob()
{
    static const std::unique_ptr<platform::ProcessJob> job = platform::ProcessJob::create();
    return *job;
}

// The shipped helper module's folder first, so it wins over any other module of its name, then
// the application's own module path, so the user's modules stay importable.
QString scriptModulePath()
{
    QString path = QDir::toNativeSeparators(AppPaths::instance().codegenRuntimePath());
    const QString inherited = qEnvironmentVariable("PYTHONPATH");
    // The separator is added only when there is something to follow it, so no empty entry arises.
    // With /opt/rt and an inherited /home/u/lib the result on Unix is /opt/rt:/home/u/lib; on
    // Windows the separator is a semicolon.
    if (!inherited.isEmpty()) {
        path += QDir::listSeparator() + inherited;
    }
    return path;
}

// Ignores case and surrounding blanks, so " SSE " counts as HTTP. Every other name is handled as a
// server launched over stdio.
bool isHttpTransport(const QString &transport)
{
    const QString name = transport.trimmed().toLower();
    return name == u"streamable-http"_s || name == u"sse"_s;
}

// Packs a whole map into one line of JSON, so that a single environment variable can carry it.
QString compactObject(const QMap<QString, QString> &values)
{
    Json object = Json::object();
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        object[utf8ForJson(it.key())] = utf8ForJson(it.value());
    }
    return dumpCompact(object);
}

// The server id upper-cased, every character outside A-Z and 0-9 replaced by "_".
QString environmentSuffix(const QString &serverId)
{
    QString suffix = serverId.toUpper();
    for (QChar &c : suffix) {
        // The test is on ASCII ranges, not on letters in general: "é" is first upper-cased to "É"
        // and then replaced. It runs per UTF-16 unit, so a character stored as a surrogate pair
        // gives two underscores.
        if (!((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))) {
            c = u'_';
        }
    }
    return suffix;
}

} // namespace

std::chrono::milliseconds CodegenService::scriptTimeLimit()
{
    return scriptTimeLimitSetting();
}

// A run reads the limit once, just after its process has started, so a change does not move the
// deadline of a script already running.
void CodegenService::setScriptTimeLimit(std::chrono::milliseconds limit)
{
    scriptTimeLimitSetting() = limit;
}

// Runs the script with the first interpreter that starts and returns the run record as JSON.
// Output is split into lines as it arrives, and each goes to the record before the optional
// callback. A timeout and a cancellation take the same way out: the process tree is killed and the
// exit code is reported as -1.
QCoro::Task<Json> CodegenService::runWorkflowScriptProcess(QString scriptPath,
                                                           QStringList extraArguments,
                                                           QMap<QString, QString> extraEnvironment,
                                                           ScriptLineCallback onLine,
                                                           LlmCancelPredicate shouldCancel)
{
    // Unbuffered output lets progress lines arrive as they are printed, the bytecode setting keeps
    // Python from writing cache files for imported modules, and the fixed encoding makes the
    // output UTF-8 on every platform.
    QMap<QString, QString> environment{{u"PYTHONUNBUFFERED"_s, u"1"_s},
                                       {u"PYTHONDONTWRITEBYTECODE"_s, u"1"_s},
                                       {u"PYTHONIOENCODING"_s, u"utf-8"_s},
                                       {u"PYTHONPATH"_s, scriptModulePath()}};
    // Inserting a map replaces values under equal keys, so the caller's variables win over the
    // defaults above.
    environment.insert(extraEnvironment);
    const QString folder = QFileInfo(scriptPath).absolutePath();
    const QStringList arguments =
        QStringList{QFileInfo(scriptPath).absoluteFilePath()} + extraArguments;

    // The record, the line reader and the handler are declared before the child because its output
    // callback refers to them; locals are destroyed in reverse order, so they outlive it.
    CompiledRunRecord record;
    StreamLineReader lines;
    const auto handle = [&record, &onLine](const QStringList &complete) {
        for (const QString &line : complete) {
            record.handleLine(line);
            if (onLine) {
                onLine(line);
            }
        }
    };
    std::unique_ptr<ChildProcess> child;
    // Tried in this order. A name that is not on the path, or whose process fails to start, leads
    // to the next one; if neither starts, the record of a start failure is returned.
    const QStringList interpreters{u"python"_s, u"python3"_s};
    for (const QString &name : interpreters) {
        const std::optional<QString> interpreter = platform::findProgramOnPath(name);
        if (!interpreter) {
            continue;
        }
        auto candidate = std::make_unique<ChildProcess>(*interpreter, arguments, folder);
        // Input, environment, job and output handler are all set before start(), so the process
        // has them from its first moment. The compile prompt also tells the model that the script
        // gets no standard input.
        candidate->closeStandardInput();
        candidate->addEnvironment(environment);
        candidate->joinJob(scriptJob());
        candidate->onStandardOutput(
            [&lines, &handle](const QString &text) { handle(lines.feedText(text)); });
        bool started = false;
        try {
            co_await candidate->start();
            started = true;
        } catch (const Exception &error) {
            qCDebug(lcCodegen).noquote()
                << u"Compiled script interpreter %1 did not start: %2"_s.arg(name, error.toText());
        }
        if (started) {
            child = std::move(candidate);
            break;
        }
    }
    if (!child) {
        co_return CompiledRunRecord::startFailure();
    }

    // Counted from the successful start, so the search for an interpreter uses up none of the
    // limit. The steady clock is not affected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + scriptTimeLimit();
    bool exited = false;
    while (!exited) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The cast drops fractions, so less than one millisecond left already counts as expired.
        if (left.count() <= 0 || (shouldCancel && shouldCancel())) {
            break;
        }
        // With a predicate the wait is cut into slices so that cancellation is noticed soon: 300 s
        // left gives a wait of 200 ms, and 50 ms left gives 50 ms. Without one, a single wait
        // covers all the remaining time.
        const std::chrono::milliseconds wait = shouldCancel ? std::min(left, kCancelPoll) : left;
        exited = co_await child->waitForExit(wait);
    }
    if (!exited) {
        co_await child->killTree();
    }
    // Delivers a last line that had no line break. It has to come after the exit or the kill, when
    // the script itself prints no more, and before the record is turned into JSON.
    handle(lines.finishText());
    // Whatever the script left running (a server's own children) ends with it.
    scriptJob().killGroupOf(child->processId());
    co_return record.toJson(exited ? child->exitCode() : -1, child->standardError());
}

// The server "my-server.1" gets MCP_OAUTH_TOKEN_MY_SERVER_1. This name and the three below are a
// contract with whatever reads the variables in the script's process, so the prefixes and the
// suffix rule can't change on one side alone.
QString CodegenService::oauthEnvVarName(const QString &serverId)
{
    return u"MCP_OAUTH_TOKEN_"_s + environmentSuffix(serverId);
}

QString CodegenService::serverEnvVarName(const QString &serverId)
{
    return u"MCP_SERVER_ENV_"_s + environmentSuffix(serverId);
}

// Set only for HTTP servers that have headers to send; the value is a JSON object.
QString CodegenService::serverHeadersEnvVarName(const QString &serverId)
{
    return u"MCP_SERVER_HEADERS_"_s + environmentSuffix(serverId);
}

QString CodegenService::serverRootsEnvVarName(const QString &serverId)
{
    return u"MCP_SERVER_ROOTS_"_s + environmentSuffix(serverId);
}

// Adds up to three variables for one server: its environment, its HTTP headers and its roots.
// Failures to build them are logged and don't stop the run. The map is held by reference across
// suspensions, so the caller must keep it alive until the task ends, as awaiting it directly does.
QCoro::Task<> CodegenService::addServerLayers(QString agentId, McpServerConfig config,
                                              QMap<QString, QString> &environment)
{
    const bool http = isHttpTransport(config.transport);
    QMap<QString, QString> variables;
    QMap<QString, QString> headers;
    bool failed = false;
    try {
        if (http) {
            for (const auto &[name, value] : config.env) {
                variables.insert(name, value);
            }
            // Inserted after the configured variables, so a value from the auth profile replaces a
            // configured one of the same name.
            variables.insert(
                co_await AuthService::instance().environmentForProfileId(config.authProfileId));
            headers = co_await AuthService::instance().headersForProfileId(config.authProfileId);
        } else {
            variables = co_await McpService::instance().buildStdioLaunchEnvironment(config);
        }
    } catch (...) {
        failed = true;
    }
    if (failed) {
        // Logged without values; the server gets its configured environment alone.
        qCWarning(lcCodegen).noquote()
            << u"Compiled run: the environment of MCP server %1 could not be built; it gets its "
               u"configured variables only."_s.arg(config.serverId);
        // The failure may have come halfway, for example with the profile's variables already
        // merged and the headers still to be fetched. Clearing both avoids handing over a partial
        // mix.
        variables.clear();
        headers.clear();
        for (const auto &[name, value] : config.env) {
            variables.insert(name, value);
        }
    }
    if (!variables.isEmpty()) {
        environment.insert(serverEnvVarName(config.serverId), compactObject(variables));
    }
    if (http && !headers.isEmpty()) {
        environment.insert(serverHeadersEnvVarName(config.serverId), compactObject(headers));
    }
    // The persistent grants answer the server's "roots/list" as in a model-driven run.
    QList<McpAccessGrant> grants;
    // If the grants can't be read, the list stays empty and the roots variable is left unset,
    // while the variables added above remain.
    try {
        grants = co_await McpService::instance().accessGrants().rootsFor(agentId, std::nullopt,
                                                                         config.serverId);
    } catch (...) {
        qCWarning(lcCodegen).noquote()
            << u"Compiled run: the roots of MCP server %1 could not be read: %2"_s.arg(
                   config.serverId, currentErrorText());
    }
    if (!grants.isEmpty()) {
        Json roots = Json::array();
        for (const McpAccessGrant &grant : grants) {
            roots.push_back(McpService::grantToRoot(grant));
        }
        environment.insert(serverRootsEnvVarName(config.serverId), dumpCompact(roots));
    }
}

// Works in two passes: first the OAuth tokens, then the other variables of each selected server. A
// server that needs a new login therefore stops the run before any of the second pass is done.
QCoro::Task<QMap<QString, QString>>
CodegenService::resolveOAuthEnvForRun(std::shared_ptr<Agent> agent)
{
    const std::vector<McpServerConfig> configs = co_await McpService::instance().loadConfigs();
    const std::vector<McpServerConfig> selected = selectedServers(configs, agent->mcpServers);
    QMap<QString, QString> environment;
    for (const McpServerConfig &config : selected) {
        if (config.transport.toLower() != u"streamable-http"_s) {
            continue;
        }
        const std::optional<McpOAuthGrant> grant =
            co_await McpOAuthService::instance().loadGrant(config.serverId);
        // No stored grant means there is no token to pass on, which is not an error; the server
        // still gets its variables in the second pass.
        if (!grant) {
            continue;
        }
        const std::optional<QString> token = co_await m_oauthTokens->accessTokenForRequest(config);
        // Here a grant exists but yields no usable token, and a blank one counts as none. Throwing
        // now gives the person a clear instruction instead of a tool call that fails in the middle
        // of the script.
        if (!token || EcmaText::trimmed(*token).isEmpty()) {
            const QString name = config.displayName.value_or(config.name);
            throw McpOAuthRequiredException(
                name
                + u" needs reauthorization -- open this agent in Quennel and reconnect the MCP "
                  u"server, then re-run."_s);
        }
        environment.insert(oauthEnvVarName(config.serverId), *token);
    }
    // The snapshot keeps no environment values: the helper module reads what the program itself
    // would give each server from here.
    for (const McpServerConfig &config : selected) {
        co_await addServerLayers(agent->id, config, environment);
    }
    co_return environment;
}

// Answers with a text for the model and a success flag. The order matters: the script must exist,
// then the server snapshot is refreshed and the environment resolved, and only then does the
// process start.
QCoro::Task<std::pair<QString, bool>>
CodegenService::executeRunWorkflowScript(std::shared_ptr<Agent> agent, Json arguments)
{
    const QString scriptPath = AppPaths::instance().agentCodegenScriptPath(agent->id);
    std::pair<QString, bool> answer{QString(), false};
    if (!FileIo::isFile(scriptPath)) {
        answer.first =
            u"No compiled script exists for this agent yet -- call generate_code first."_s;
        co_return answer;
    }
    std::optional<QString> refreshFailure;
    try {
        co_await refreshMcpServersSnapshot(agent);
    } catch (...) {
        // A failed refresh is only logged and the run goes on, with whatever snapshot is already
        // in place.
        refreshFailure = currentErrorText();
    }
    if (refreshFailure) {
        qCWarning(lcCodegen).noquote()
            << u"CodegenService._executeRunWorkflowScript: snapshot refresh failed: "_s
                   + *refreshFailure;
    }
    QMap<QString, QString> environment;
    std::optional<QString> reauthorization;
    try {
        environment = co_await resolveOAuthEnvForRun(agent);
    } catch (const McpOAuthRequiredException &error) {
        reauthorization = error.message();
    }
    if (reauthorization) {
        answer.first = *reauthorization;
        co_return answer;
    }
    QStringList extraArguments;
    const auto args = arguments.is_object() ? arguments.find("args") : arguments.end();
    // Values are passed only as a non-empty object. For {"args": {}}, a missing "args" or one of
    // another type, the script starts without an argument, and one compiled in input mode then
    // works with {}.
    if (arguments.is_object() && args != arguments.end() && args->is_object() && !args->empty()) {
        extraArguments.append(dumpCompact(*args));
    }
    const Json record = co_await runWorkflowScriptProcess(scriptPath, extraArguments, environment);
    answer.first = dumpPretty(record);
    // The flag follows the record's own "ok", and a missing or non-boolean value counts as
    // failure. The full record is returned either way, so the model can inspect the raw calls of a
    // failed run too.
    answer.second = record.value("ok", Json()) == Json(true);
    co_return answer;
}

} // namespace tovrin
