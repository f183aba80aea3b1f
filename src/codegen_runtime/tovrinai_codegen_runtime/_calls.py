"""call_tool: one tool call on a connection kept per server id for the script's life."""
import atexit
import json
import threading

from . import _events
from ._session import FatalFailure, Failure, RpcError

_HTTP_TRANSPORTS = ("streamable-http", "sse")
_sessions = {}
_sessions_lock = threading.Lock()


class McpToolError(RuntimeError):
    """A tool call that failed; the text says why."""


McpToolError.__module__ = "tovrinai_codegen_runtime"


def _session_for(server):
    server_id = str(server.get("id") or "")
    with _sessions_lock:
        session = _sessions.get(server_id)
        if session is None:
            session = _new_session(server)
            _sessions[server_id] = session
        return session


def _new_session(server):
    transport = str(server.get("transport") or "stdio").strip().lower()
    if transport == "stdio" and str(server.get("command") or "").strip():
        from ._stdio import StdioSession
        return StdioSession(server)
    if transport in _HTTP_TRANSPORTS and str(server.get("url") or "").strip():
        from ._http import HttpSession  # loaded at the first HTTP call only
        return HttpSession(server)
    raise FatalFailure("Unsupported or invalid MCP transport \"%s\"" % server.get("transport"))


def _failure_text(tool_name, result):
    if not isinstance(result, dict):
        return "Tool %s failed: the result is not an object: %s" % (tool_name,
                                                                   _events.compact(result))
    if result.get("isError") is not True:
        return None
    content = result.get("content")
    texts = [item["text"] for item in content if isinstance(item, dict)
             and item.get("type") == "text" and isinstance(item.get("text"), str)] \
        if isinstance(content, list) else []
    return "Tool %s failed: %s" % (tool_name, "\n".join(texts) if texts
                                   else _events.compact(result))


def _call(server, tool_name, args):
    session = _session_for(server)
    with session.lock:
        try:
            result = session.call("tools/call", {"name": tool_name, "arguments": args})
        except RpcError as error:
            return None, "Error calling tool %s: %s" % (tool_name, error)
    return result, _failure_text(tool_name, result)


def call_tool(server, tool_name, args=None):
    """Calls tool_name on the MCP server that `server` (one entry of "mcp_servers.json")
    describes, with the argument object args, and returns the tools/call result object.
    Raises TypeError for bad arguments and McpToolError when the call fails."""
    if not isinstance(server, dict):
        raise TypeError("call_tool: server must be one entry of mcp_servers.json (a dict)")
    if not isinstance(tool_name, str) or not tool_name:
        raise TypeError("call_tool: tool_name must be a non-empty str")
    if args is None:
        args = {}
    if not isinstance(args, dict):
        raise TypeError("call_tool: args must be a dict")
    try:
        args = json.loads(_events.compact(args))
    except (TypeError, ValueError) as error:
        raise TypeError("call_tool: args must be JSON values: %s" % error) from None
    server_id = server.get("id")
    _events.emit("tool_call_started", tool_name, server_id, "args", args)
    try:
        result, failure = _call(server, tool_name, args)
    except Failure as error:
        failure = str(error)
    except Exception as error:  # every failed call ends with its error line
        failure = str(error) or type(error).__name__
    if failure is not None:
        _events.emit("tool_call_error", tool_name, server_id, "error", failure)
        raise McpToolError(failure)
    _events.emit("tool_call_result", tool_name, server_id, "result", result)
    return result


def _close_sessions():
    with _sessions_lock:
        sessions = list(_sessions.values())
        _sessions.clear()
    if sessions:
        from . import _processes
        _processes.close_all([session.close for session in sessions])


atexit.register(_close_sessions)
