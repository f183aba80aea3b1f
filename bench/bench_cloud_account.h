#pragma once

#include <QString>

namespace tovrin::test {
class DevCloudProcess;
}

namespace tovrin::bench {

// The local development cloud of the benchmarks, started on first use, with "bench@example.com"
// signed in once: its session is stored for a start-up to restore. Null when the cloud did not
// start or the sign-in failed.
test::DevCloudProcess *signedInCloud();
// Stops the cloud, if it was started.
void stopCloud();

// Points the signed-in account at agentsRoot with an OpenAI model for runs, so that no first-run
// page is needed, and reloads the paths.
void useOpenAiAccount(const QString &agentsRoot);

} // namespace tovrin::bench
