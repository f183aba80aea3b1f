#pragma once

#include "fake_http_server.h"

#include <QStringList>

namespace tovrin::test {

// The events a fake analytics service received, sorted (events sent without waiting arrive in any
// order), each as its name, a blank and the compact JSON of its own properties: without the
// identity every event carries and without an error's type and text.
QStringList analyticsEvents(const FakeHttpServer &analytics);

// Points product telemetry at the fake analytics service and has it accept every event.
void sendTelemetryTo(FakeHttpServer &analytics);

} // namespace tovrin::test
