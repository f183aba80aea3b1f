"""The "_codegen_event" lines by which the program follows a script's tool calls."""
import json
import sys
import threading

_lock = threading.Lock()


def compact(value):
    """Compact JSON with every non-ASCII character escaped, so any output encoding keeps it."""
    return json.dumps(value, ensure_ascii=True, separators=(",", ":"), allow_nan=False)


def emit(kind, tool, server_id, key, value):
    line = compact({"_codegen_event": kind, "tool": tool, "server": server_id, key: value})
    with _lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()
