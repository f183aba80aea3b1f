"""The compiled scripts' helper module against the npm everything server: the import, the first
call (start and handshake) and the per-call median and 99th percentile, over stdio and HTTP.

    python3 bench/codegen_runtime_bench.py build/release/bin/codegen_runtime \
        tests/support/mcp_servers/node_modules/@modelcontextprotocol/server-everything/dist/index.js
"""
import os
import socket
import statistics
import subprocess
import sys
import time

runtime, everything = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
os.environ["PYTHONDONTWRITEBYTECODE"] = "1"
sys.path.insert(0, runtime)

imports = []
for _ in range(5):
    started = time.perf_counter()
    subprocess.run([sys.executable, "-c", "import tovrinai_codegen_runtime"], check=True,
                   env=dict(os.environ, PYTHONPATH=runtime))
    imports.append(time.perf_counter() - started)
baseline = []
for _ in range(5):
    started = time.perf_counter()
    subprocess.run([sys.executable, "-c", "pass"], check=True)
    baseline.append(time.perf_counter() - started)
print("import: %.1f ms" % ((min(imports) - min(baseline)) * 1000))

from tovrinai_codegen_runtime import call_tool  # noqa: E402

sys.stdout = open(os.devnull, "w")  # the event lines
report = sys.__stdout__


def measure(label, server, count):
    started = time.perf_counter()
    call_tool(server, "echo", {"message": "first"})
    first = time.perf_counter() - started
    costs = []
    for index in range(count):
        started = time.perf_counter()
        call_tool(server, "echo", {"message": "call %d" % index})
        costs.append(time.perf_counter() - started)
    costs.sort()
    report.write("%s: first %.0f ms, median %.2f ms, p99 %.2f ms over %d calls\n" % (
        label, first * 1000, statistics.median(costs) * 1000,
        costs[int(len(costs) * 0.99) - 1] * 1000, count))


with socket.socket() as probe:
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
measure("stdio", {"id": "ev-stdio", "name": "everything", "transport": "stdio",
                  "command": "node", "arguments": [everything, "stdio"], "env": {}}, 500)
measure("http", {"id": "ev-http", "name": "everything", "transport": "streamable-http",
                 "url": "http://127.0.0.1:%d/mcp" % port, "command": "node",
                 "arguments": [everything, "streamableHttp"], "env": {"PORT": str(port)}}, 300)
