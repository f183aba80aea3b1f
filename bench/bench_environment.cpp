#include "bench_environment.h"

#include "models/singletons.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <optional>

namespace tovrin::bench {

namespace {

QTemporaryDir *g_root = nullptr;

} // namespace

QTemporaryDir &temporaryRoot()
{
    return *g_root;
}

int runBenchmarks(int argc, char **argv)
{
    // A benchmark of widgets brings its own QApplication.
    std::optional<QCoreApplication> app;
    if (!QCoreApplication::instance()) {
        app.emplace(argc, argv);
    }
    QTemporaryDir root;
    g_root = &root;
    // Keep the paths away from the user's own home and data.
    for (const char *name : {"HOME", "TOVRINAI_APP_ROOT"}) {
        qputenv(name, root.path().toUtf8());
    }
    for (const char *name : {"LOCALAPPDATA", "APPDATA", "USERPROFILE"}) {
        qunsetenv(name);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Singletons::resetAll();
    g_root = nullptr;
    return 0;
}

} // namespace tovrin::bench
