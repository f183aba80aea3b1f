#pragma once

#include <QString>

namespace tovrin::test {

// Writes the local model server's stand-in, a python3 program, to programPath: "serve" writes
// its pid to <folder>/serve.pid and answers "/api/tags" on the loopback port from
// <folder>/models.json (a JSON array of names) until it is ended; "pull <model>" adds the model
// to that file, or ends as <folder>/pull.json ({"exit", "stdout", "stderr"}) scripts it.
void writeFakeOllama(const QString &programPath, const QString &folder, quint16 port);

// A loopback port nobody listens on at the moment of the call.
quint16 unusedLoopbackPort();

} // namespace tovrin::test
