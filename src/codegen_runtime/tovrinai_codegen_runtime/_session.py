"""One MCP connection: the handshake, request ids, time-outs and the server's own requests."""
import threading
import time

from . import _names

PROTOCOL_VERSION = "2024-11-05"
CLIENT_INFO = {"name": "TovrinAI", "version": "1.0.0"}
DEFAULT_TIMEOUT_SECONDS = 20.0
_PAUSES = (0.25, 0.5, 1.0, 2.0)


class Failure(Exception):
    """A failed exchange; the handshake tries again after it."""


class FatalFailure(Failure):
    """A failure that another attempt cannot mend (a start failure, an exit, a refused login)."""


class RpcError(Failure):
    def __init__(self, code, message):
        self.code = code
        self.rpc_message = message
        super().__init__("MCP error %s: %s" % (code, message))


def request_timeout(server):
    value = server.get("timeoutSeconds")
    if isinstance(value, bool) or not isinstance(value, (int, float)) or value <= 0:
        return DEFAULT_TIMEOUT_SECONDS
    return float(value)


def attempt_plan(timeout):
    base = min(timeout, 60.0)

    def clamp(low, high):
        return max(low, min(high, base))

    return [clamp(4.0, 8.0), clamp(6.0, 15.0), clamp(10.0, 30.0), base, base]


def timed_out(server_id, method, request_id):
    return Failure("Timed out waiting for MCP response: server=%s method=%s id=%s"
                   % (server_id, method, request_id))


def reply_to(message, roots):
    """The reply to a request the server sent, or None for a notification."""
    if "id" not in message:
        return None
    method = message.get("method")
    if method == "ping":
        return {"jsonrpc": "2.0", "id": message["id"], "result": {}}
    if method == "roots/list" and roots is not None:
        return {"jsonrpc": "2.0", "id": message["id"], "result": {"roots": roots}}
    return {"jsonrpc": "2.0", "id": message["id"],
            "error": {"code": -32601, "message": "Method not found"}}


def result_of(message):
    """The result of a reply message, or its JSON-RPC error raised."""
    error = message.get("error")
    if error is not None:
        if isinstance(error, dict):
            raise RpcError(error.get("code"), error.get("message"))
        raise RpcError(None, error)
    return message.get("result")


class Session:
    """The transport-neutral half of a connection. Callers hold `lock` around open and calls."""

    def __init__(self, server):
        self.server = server
        self.server_id = str(server.get("id") or "")
        self.name = _names.server_name(server)
        self.timeout = request_timeout(server)
        self.roots = _names.roots_of(self.server_id)
        self.lock = threading.Lock()
        self.opened = False
        self.protocol_version = None
        self._next_id = 0

    def take_id(self):
        request_id = self._next_id
        self._next_id += 1
        return request_id

    def initialize_params(self):
        capabilities = {"roots": {}} if self.roots is not None else {}
        return {"protocolVersion": PROTOCOL_VERSION, "capabilities": capabilities,
                "clientInfo": dict(CLIENT_INFO)}

    def open(self):
        last = None
        plan = attempt_plan(self.timeout)
        for attempt, limit in enumerate(plan):
            try:
                self.start()
                result = self.request("initialize", self.initialize_params(), limit,
                                      initializing=True)
                if isinstance(result, dict) and result.get("protocolVersion") is not None:
                    self.protocol_version = str(result["protocolVersion"])
                else:
                    self.protocol_version = PROTOCOL_VERSION
                self.notify("notifications/initialized", limit, initializing=True)
                self.opened = True
                return
            except FatalFailure:
                self.reset()
                raise
            except Failure as error:
                last = error
            if attempt < len(_PAUSES):
                time.sleep(_PAUSES[attempt])
        self.reset()
        raise Failure("Failed to initialize %s: %s" % (self.name, last))

    def call(self, method, params):
        if not self.opened:
            self.open()
        return self.request(method, params, self.timeout, initializing=False)

    # Transport half.
    def start(self):
        raise NotImplementedError

    def request(self, method, params, timeout, initializing):
        raise NotImplementedError

    def notify(self, method, timeout, initializing):
        raise NotImplementedError

    def reset(self):
        """Forget the connection so the next call starts afresh."""
        self.opened = False

    def close(self):
        raise NotImplementedError
