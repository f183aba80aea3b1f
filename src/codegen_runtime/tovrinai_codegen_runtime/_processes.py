"""Server processes the module starts: lookup, start, output draining and the bounded close."""
import os
import shutil
import subprocess
import sys
import threading

from ._session import FatalFailure

STDERR_TAIL_CHARACTERS = 2000


def script_folder():
    main = sys.modules.get("__main__")
    path = getattr(main, "__file__", None)
    return os.path.dirname(os.path.abspath(path)) if path else os.getcwd()


class ErrorTail:
    """Drains a stream on a thread and keeps its last characters for error texts."""

    def __init__(self, stream):
        self._text = ""
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._drain, args=(stream,), daemon=True)
        self._thread.start()

    def _drain(self, stream):
        try:
            while True:
                chunk = stream.read1(8192) if hasattr(stream, "read1") else stream.read(8192)
                if not chunk:
                    break
                with self._lock:
                    text = self._text + chunk.decode("utf-8", "replace")
                    self._text = text[-STDERR_TAIL_CHARACTERS:]
        except (OSError, ValueError):
            pass

    def text(self, wait=0.5):
        self._thread.join(wait)
        with self._lock:
            return self._text.strip()


def start_process(name, server, environment, keep_stdout):
    """Starts the entry's command without a shell; stdin and stdout piped when keep_stdout,
    else stdout drained. Raises FatalFailure with a text free of arguments and values."""
    command = str(server.get("command") or "").strip()
    arguments = server.get("arguments")
    if not isinstance(arguments, list):
        arguments = server.get("args") if isinstance(server.get("args"), list) else []
    program = shutil.which(command, path=environment.get("PATH", os.defpath))
    if program is None:
        raise FatalFailure("MCP server %s could not be started: %s was not found on the PATH"
                           % (name, command))
    cwd = str(server.get("cwd") or "").strip() or script_folder()
    try:
        os.makedirs(cwd, exist_ok=True)
        process = subprocess.Popen(
            [program] + [str(a) for a in arguments], cwd=cwd, env=environment,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0)
    except OSError as error:
        raise FatalFailure("MCP server %s could not be started: %s"
                           % (name, error.strerror or type(error).__name__))
    tail = ErrorTail(process.stderr)
    if not keep_stdout:
        ErrorTail(process.stdout)
    return process, tail


def close_process(process):
    """Input closed, 2 s, terminate, 2 s, kill."""
    try:
        if process.stdin:
            process.stdin.close()
    except OSError:
        pass
    for step in (None, process.terminate, process.kill):
        try:
            if step is not None:
                step()
            process.wait(timeout=2)
            return
        except subprocess.TimeoutExpired:
            continue
        except OSError:
            return


def close_all(actions):
    """Runs the closing actions side by side so the whole shutdown stays bounded."""
    threads = [threading.Thread(target=_quietly, args=(action,), daemon=True) for action in actions]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(6)


def _quietly(action):
    try:
        action()
    except Exception:
        pass
