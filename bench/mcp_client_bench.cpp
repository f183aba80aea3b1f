// Benchmark of the MCP client over stdio against the npm server-everything (installed by
// scripts/setup): spawn plus handshake, one tools/list, then 1,000 echo calls made one after
// another, each answer checked. Prints the median and 99th-percentile latency of the calls and
// the client's CPU time per call (user plus system time of this process over the calls). Run it
// from a Release build; it turns debug logging off itself.
#include "models/singletons.h"
#include "services/mcp/mcp_service.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

using namespace Qt::StringLiterals;
using namespace tovrin;

namespace {

constexpr int kCalls = 1000;
constexpr int kWarmUpCalls = 50;

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &value) {
        return double(value.tv_sec) + double(value.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

QCoro::Task<bool> echo(McpServerConfig config, int index)
{
    const QString message = u"benchmark message %1"_s.arg(index);
    Json arguments = Json::object();
    arguments["message"] = message;
    const QString text = co_await McpService::instance().callTool(config, u"echo"_s, arguments);
    co_return text == u"Echo: "_s + message;
}

QCoro::Task<int> run(QString serverEntry)
{
    McpServerConfig config;
    config.serverId = u"everything"_s;
    config.name = u"everything"_s;
    config.command = u"node"_s;
    config.args = {serverEntry, u"stdio"_s};
    McpService &mcp = McpService::instance();

    const Clock::time_point started = Clock::now();
    co_await mcp.startServer(config);
    const double startMs = millisecondsSince(started);
    if (!mcp.isServerActive(config.serverId)) {
        std::fprintf(stderr, "server-everything did not start\n");
        co_return 1;
    }
    const Clock::time_point listing = Clock::now();
    const std::vector<Json> tools = co_await mcp.listTools(config);
    const double listMs = millisecondsSince(listing);

    for (int i = 0; i < kWarmUpCalls; ++i) {
        co_await echo(config, -1 - i);
    }
    std::vector<double> latencies;
    latencies.reserve(kCalls);
    int wrong = 0;
    const double cpuBefore = cpuSeconds();
    for (int i = 0; i < kCalls; ++i) {
        const Clock::time_point call = Clock::now();
        const bool right = co_await echo(config, i);
        latencies.push_back(millisecondsSince(call));
        wrong += right ? 0 : 1;
    }
    const double cpuPerCallMs = (cpuSeconds() - cpuBefore) * 1000.0 / kCalls;
    std::sort(latencies.begin(), latencies.end());

    std::printf("spawn + handshake:        %8.1f ms\n", startMs);
    std::printf("tools/list (%zu tools):    %8.2f ms\n", tools.size(), listMs);
    std::printf("echo calls:               %8d (wrong answers: %d)\n", kCalls, wrong);
    std::printf("echo median latency:      %8.3f ms\n", latencies[kCalls / 2]);
    std::printf("echo 99th percentile:     %8.3f ms\n", latencies[kCalls * 99 / 100]);
    std::printf("client CPU per call:      %8.3f ms\n", cpuPerCallMs);
    co_return wrong == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QLoggingCategory::setFilterRules(u"tovrin.*.debug=false"_s);
    // A home of its own, so the client's paths touch none of the user's data.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    const QString entry = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                   : QStringLiteral(TOVRIN_MCP_NPM_SERVERS_DIR)
                                         + u"/server-everything/dist/index.js"_s;
    const int code = QCoro::waitFor(run(entry));
    Singletons::resetAll();
    return code;
}
