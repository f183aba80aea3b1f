"""A small MCP stdio server for the helper module's tests; its first argument picks a behaviour.

answer      lists its tools and answers every call: tool "pid" gives its process id, "fail" an
            isError result, "odd" a result that is no object, "rpc" a JSON-RPC error; before
            each call's reply it writes a non-JSON line and asks the client for "ping" and
            "roots/list"
exit        writes to standard error and exits with code 3 before initializing
exit-call   exits with code 5 when a tool is called
silent      initializes, then never answers a tool call
stubborn    like answer, but starts a child that ignores its input and SIGTERM (its pid is
            written to the file named by the second argument) and ignores both itself
"""
import json
import os
import signal
import subprocess
import sys
import time

mode = sys.argv[1]
out = sys.stdout


def send(message):
    out.write(json.dumps(message) + "\n")
    out.flush()


def ask(method, request_id):
    send({"jsonrpc": "2.0", "id": request_id, "method": method})
    while True:
        reply = json.loads(sys.stdin.readline())
        if reply.get("id") == request_id:
            return reply


if mode == "exit":
    sys.stderr.write("bad configuration\n")
    sys.exit(3)
if mode == "stubborn":
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    child = subprocess.Popen([sys.executable, "-c",
                              "import signal, time\n"
                              "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
                              "time.sleep(300)\n"], stdin=subprocess.DEVNULL)
    with open(sys.argv[2], "w") as pid_file:
        pid_file.write("%d\n" % child.pid)

seen = {}
for line in sys.stdin:
    message = json.loads(line)
    method = message.get("method")
    if method == "initialize":
        seen["initialize"] = message["params"]
        send({"jsonrpc": "2.0", "id": message["id"],
              "result": {"protocolVersion": "2024-11-05", "capabilities": {"tools": {}},
                         "serverInfo": {"name": "stub", "version": "1"}}})
    elif method == "tools/list":
        send({"jsonrpc": "2.0", "id": message["id"],
              "result": {"tools": [{"name": name, "inputSchema": {"type": "object"}}
                                   for name in ("pid", "fail", "odd", "rpc")]}})
    elif method == "tools/call":
        name = message["params"]["name"]
        if mode == "exit-call":
            sys.stderr.write("crashed on call\n")
            sys.exit(5)
        if mode == "silent":
            continue
        out.write("not json at all\n")
        ping = ask("ping", "p1")
        roots = ask("roots/list", "r1")
        reply = {"jsonrpc": "2.0", "id": message["id"]}
        if name == "fail":
            reply["result"] = {"content": [{"type": "text", "text": "first"},
                                           {"type": "image", "data": ""},
                                           {"type": "text", "text": "second"}], "isError": True}
        elif name == "odd":
            reply["result"] = [1, 2]
        elif name == "rpc":
            reply["error"] = {"code": -32000, "message": "no such record"}
        else:
            reply["result"] = {"content": [{"type": "text", "text": str(os.getpid())}],
                               "ping": ping, "roots": roots, "initialize": seen["initialize"],
                               "id": message["id"], "env": os.environ.get("STUB_VALUE"),
                               "cwd": os.getcwd()}
        send(reply)
if mode == "stubborn":
    time.sleep(300)
