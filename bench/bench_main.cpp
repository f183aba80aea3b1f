/*
 * Runs the registered benchmarks in a console application object, with the home and application
 * root redirected to a temporary folder that lasts until runBenchmarks() returns.
 */
#include "bench_main.h"

#include "models/singletons.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace tovrin::bench {

namespace {

QString g_root;

} // namespace

QString temporaryRoot()
{
    return g_root;
}

int runBenchmarks(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir root;
    g_root = root.path();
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
    // The singletons are reset while the application object and the folder still exist; both are
    // destroyed on return.
    Singletons::resetAll();
    return 0;
}

} // namespace tovrin::bench
