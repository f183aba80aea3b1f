#pragma once

#include <QTemporaryDir>

namespace tovrin::bench {

// The temporary folder that stands in for the user's home while the benchmarks run.
QTemporaryDir &temporaryRoot();

// Runs the registered benchmarks inside an application object, with the home and application
// root in temporaryRoot() so that no benchmark touches the user's own data. Returns the exit code.
int runBenchmarks(int argc, char **argv);

} // namespace tovrin::bench
