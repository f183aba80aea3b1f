"""The helper module that compiled workflow scripts import, as the tests provide it.

call_tool(server, tool_name, args) calls one MCP tool and reports the call on standard output
as "_codegen_event" lines: "tool_call_started" (tool, server id, args) before the call, then
"tool_call_result" with the call's result object or "tool_call_error" with the error text. It
returns the result or raises. `server` is an entry of the script's "mcp_servers.json"; that
snapshot holds no environment values: a server's configured environment arrives in the
variable "MCP_SERVER_ENV_<ID>" (a JSON object), laid over this process's environment and the
entry's own "env". Only the "stdio" transport is spoken here, with the MCP initialize handshake
and one tools/call per call. Python's standard library only.
"""
import json
import os
import re
import subprocess
import sys

PROTOCOL_VERSION = "2024-11-05"


def _emit(event):
    sys.stdout.write(json.dumps(event) + "\n")
    sys.stdout.flush()


def _variable_suffix(server_id):
    return re.sub(r"[^A-Z0-9]", "_", str(server_id).upper())


def _environment(server):
    environment = dict(os.environ)
    environment.update({str(k): str(v) for k, v in (server.get("env") or {}).items()})
    configured = os.environ.get("MCP_SERVER_ENV_" + _variable_suffix(server.get("id", "")))
    if configured:
        environment.update({str(k): str(v) for k, v in json.loads(configured).items()})
    return environment


class _StdioSession:
    def __init__(self, server):
        command = server.get("command")
        if not command:
            raise RuntimeError("MCP server %s has no command" % server.get("id"))
        self._process = subprocess.Popen(
            [command] + list(server.get("arguments") or []),
            cwd=server.get("cwd") or None,
            env=_environment(server),
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
        )
        self._next_id = 1

    def _send(self, message):
        self._process.stdin.write((json.dumps(message) + "\n").encode("utf-8"))
        self._process.stdin.flush()

    def request(self, method, params):
        request_id = self._next_id
        self._next_id += 1
        self._send({"jsonrpc": "2.0", "id": request_id, "method": method, "params": params})
        while True:
            line = self._process.stdout.readline()
            if not line:
                raise RuntimeError("MCP server closed the connection during %s" % method)
            try:
                message = json.loads(line)
            except ValueError:
                continue
            if not isinstance(message, dict):
                continue
            if message.get("id") == request_id and "method" not in message:
                if "error" in message:
                    error = message["error"]
                    raise RuntimeError("MCP error %s: %s" % (error.get("code"), error.get("message")))
                return message.get("result")
            if "method" in message and "id" in message:
                self._send({"jsonrpc": "2.0", "id": message["id"],
                            "error": {"code": -32601, "message": "Method not found"}})

    def notify(self, method):
        self._send({"jsonrpc": "2.0", "method": method})

    def close(self):
        try:
            self._process.stdin.close()
            self._process.wait(timeout=5)
        except Exception:
            self._process.kill()
            self._process.wait()


def call_tool(server, tool_name, args):
    server_id = server.get("id")
    _emit({"_codegen_event": "tool_call_started", "tool": tool_name, "server": server_id,
           "args": args})
    try:
        if (server.get("transport") or "stdio") != "stdio":
            raise RuntimeError("transport not supported by the test runtime")
        session = _StdioSession(server)
        try:
            session.request("initialize", {
                "protocolVersion": PROTOCOL_VERSION,
                "capabilities": {},
                "clientInfo": {"name": "tovrinai-codegen-runtime", "version": "1.0.0"},
            })
            session.notify("notifications/initialized")
            result = session.request("tools/call", {"name": tool_name, "arguments": args})
        finally:
            session.close()
    except Exception as error:
        _emit({"_codegen_event": "tool_call_error", "tool": tool_name, "server": server_id,
               "error": str(error)})
        raise
    _emit({"_codegen_event": "tool_call_result", "tool": tool_name, "server": server_id,
           "result": result})
    return result
