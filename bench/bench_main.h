#pragma once

#include <QString>

namespace tovrin::bench {

// Runs the benchmarks named on the command line inside a QCoreApplication, with HOME and the
// application root in a temporary folder (kept away from the user's own home and data) and the
// Windows-only folders unset. Gives the process's exit code.
int runBenchmarks(int argc, char **argv);

// The temporary folder of the run, for benchmarks that keep their files in it.
QString temporaryRoot();

} // namespace tovrin::bench
