#!/usr/bin/env python3
"""A scripted MCP server for tests: JSON-RPC 2.0, one message per line on standard streams.

Options (all optional):
  --record FILE            append every line received to FILE
  --report FILE            write {"args", "cwd", "env", "pid"} as JSON to FILE at start
  --answer-initialize N    answer "initialize" from the N-th one on; the earlier ones are
                           answered late, right after the N-th
  --noise                  at start print a line that is not JSON, one that is not UTF-8,
                           a JSON array and a reply for an unknown id
  --exit-before-answer C   exit with code C on the first message received
  --ask-client             after "notifications/initialized" send "roots/list" (id "r1") and
                           "sampling/createMessage" (id 7)
  --digit-ids              reply with the id as a digit text
  --stderr TEXT            write TEXT to standard error at start
  --tools JSON             the result of "tools/list" (default: two tools, one without
                           description and schema)
  --tools-delay-ms N       answer "tools/list" N milliseconds late
Requests: "test/echo" answers its params, "test/error" answers a JSON-RPC error,
"test/late" answers after params.delayMs milliseconds, "test/never" is never answered.
"tools/call" by tool name: "echo" answers its arguments as text content, "result" answers
arguments.result as the whole result, "none" answers without a result, "error" answers a
JSON-RPC error (carrying arguments.data when given), "die" exits with code 5.
A "notifications/roots/list_changed" is answered with a "roots/list" request (ids "c1", "c2", ...).
"""
import json
import os
import sys
import threading
import time

args = sys.argv[1:]


def option(name, default=None):
    if name in args:
        return args[args.index(name) + 1]
    return default


record = option("--record")
report = option("--report")
answer_from = int(option("--answer-initialize", "1"))
exit_code = option("--exit-before-answer")
digit_ids = "--digit-ids" in args
lock = threading.Lock()


def send(message):
    with lock:
        sys.stdout.buffer.write(json.dumps(message, separators=(",", ":")).encode() + b"\n")
        sys.stdout.buffer.flush()


def reply_id(value):
    return str(value) if digit_ids else value


if report:
    with open(report, "w") as out:
        json.dump({"args": args, "cwd": os.getcwd(), "env": dict(os.environ), "pid": os.getpid()},
                  out)
if option("--stderr"):
    sys.stderr.write(option("--stderr") + "\n")
    sys.stderr.flush()
if "--noise" in args:
    with lock:
        sys.stdout.buffer.write(b"this is not json\n")
        sys.stdout.buffer.write(b"\xff\xfe bad bytes\n")
        sys.stdout.buffer.write(b"[1, 2]\n")
        sys.stdout.buffer.write(b'{"jsonrpc":"2.0","id":99999,"result":{}}\n')
        sys.stdout.buffer.flush()

tools_result = json.loads(option("--tools")) if option("--tools") is not None else {
    "tools": [{"name": "first", "description": "The first tool.",
               "inputSchema": {"type": "object", "properties": {}}},
              {"name": "bare"}]}
roots_asked = 0
initialize_ids = []
for raw in sys.stdin.buffer:
    line = raw.decode("utf-8").rstrip("\n")
    if record:
        with open(record, "a") as out:
            out.write(line + "\n")
    if exit_code is not None:
        sys.exit(int(exit_code))
    try:
        message = json.loads(line)
    except ValueError:
        continue
    method = message.get("method")
    if method is None or "id" not in message:
        if method == "notifications/initialized" and "--ask-client" in args:
            send({"jsonrpc": "2.0", "id": "r1", "method": "roots/list"})
            send({"jsonrpc": "2.0", "id": 7, "method": "sampling/createMessage", "params": {}})
        if method == "notifications/roots/list_changed":
            roots_asked += 1
            send({"jsonrpc": "2.0", "id": "c%d" % roots_asked, "method": "roots/list"})
        continue
    rid = reply_id(message["id"])
    params = message.get("params", {})
    if method == "initialize":
        initialize_ids.append(rid)
        if len(initialize_ids) < answer_from:
            continue
        for earlier in initialize_ids[:-1]:
            send({"jsonrpc": "2.0", "id": earlier, "result": {"late": True}})
        initialize_ids = []
        send({"jsonrpc": "2.0", "id": rid,
              "result": {"protocolVersion": "2024-11-05", "capabilities": {},
                         "serverInfo": {"name": "stub", "version": "1"}}})
    elif method == "test/echo":
        send({"jsonrpc": "2.0", "id": rid, "result": params})
    elif method == "test/error":
        send({"jsonrpc": "2.0", "id": rid,
              "error": {"code": -32000, "message": "stub failure"}})
    elif method == "test/late":
        def late(rid=rid, delay=params.get("delayMs", 0)):
            time.sleep(delay / 1000)
            send({"jsonrpc": "2.0", "id": rid, "result": {"late": True}})
        threading.Thread(target=late, daemon=True).start()
    elif method == "test/never":
        pass
    elif method == "tools/list":
        def tools(rid=rid, delay=int(option("--tools-delay-ms", "0"))):
            time.sleep(delay / 1000)
            send({"jsonrpc": "2.0", "id": rid, "result": tools_result})
        if option("--tools-delay-ms"):
            threading.Thread(target=tools, daemon=True).start()
        else:
            tools()
    elif method == "tools/call":
        name = params.get("name")
        arguments = params.get("arguments", {})
        if name == "echo":
            send({"jsonrpc": "2.0", "id": rid,
                  "result": {"content": [{"type": "text", "text": json.dumps(arguments)}]}})
        elif name == "result":
            send({"jsonrpc": "2.0", "id": rid, "result": arguments.get("result")})
        elif name == "error":
            error = {"code": -32602, "message": "Invalid arguments"}
            if "data" in arguments:
                error["data"] = arguments["data"]
            send({"jsonrpc": "2.0", "id": rid, "error": error})
        elif name == "none":
            send({"jsonrpc": "2.0", "id": rid})
        elif name == "die":
            sys.exit(5)
    else:
        send({"jsonrpc": "2.0", "id": rid, "error": {"code": -32601, "message": "Method not found"}})
