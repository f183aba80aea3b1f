/*
 * Builds a small Python program from a template and writes it out as an executable, and finds a
 * port for it to serve on. The program's two commands share state only through files in one
 * folder: "pull" rewrites models.json and "serve" reads it again for each request, so a pulled
 * model shows up without a restart.
 */
#include "fake_ollama.h"

#include "recording_program.h"

#include <QHostAddress>
#include <QTcpServer>

using namespace Qt::StringLiterals;

namespace tovrin::test {

namespace {

// The pid file is written after HTTPServer has bound its port, so once it exists connections are
// accepted. A pull.json is checked first and leaves the model list untouched. The list is replaced
// by a rename, so a concurrent request never reads half a file.
const QString kProgram = uR"py(#!/usr/bin/python3
import json, os, sys
from http.server import BaseHTTPRequestHandler, HTTPServer

FOLDER = %1
PORT = %2
MODELS = os.path.join(FOLDER, 'models.json')

def models():
    try:
        with open(MODELS) as f:
            return json.load(f)
    except FileNotFoundError:
        return []

class Handler(BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path != '/api/tags':
            self.send_error(404)
            return
        body = json.dumps({'models': [{'name': n} for n in models()]}).encode()
        self.send_response(200)
        self.send_header('Content-Type', 'application/json')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass

command = sys.argv[1:]
if command == ['serve']:
    server = HTTPServer(('127.0.0.1', PORT), Handler)
    with open(os.path.join(FOLDER, 'serve.pid'), 'w') as f:
        f.write('%d\n' % os.getpid())
    server.serve_forever()
elif len(command) == 2 and command[0] == 'pull':
    scripted = os.path.join(FOLDER, 'pull.json')
    if os.path.exists(scripted):
        with open(scripted) as f:
            outcome = json.load(f)
        sys.stdout.write(outcome['stdout'])
        sys.stderr.write(outcome['stderr'])
        sys.exit(outcome['exit'])
    names = models() + [command[1]]
    with open(MODELS + '.tmp', 'w') as f:
        json.dump(names, f)
    os.replace(MODELS + '.tmp', MODELS)
    print('success')
else:
    sys.stderr.write('unknown command\n')
    sys.exit(2)
)py"_s;

} // namespace

void writeFakeOllama(const QString &programPath, const QString &folder, quint16 port)
{
    // The folder lands inside a single-quoted Python literal, so it must hold no quote or
    // backslash. The template's "%d" survives because arg() replaces only numbered markers.
    writeExecutableScript(programPath, kProgram.arg(u"'%1'"_s.arg(folder)).arg(port));
}

// Port 0 lets the system choose. The probe closes on return, which frees the port for the caller
// but does not reserve it.
quint16 unusedLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace tovrin::test
