"""MCP over a child process's standard input and output, one JSON message a line."""
import json
import threading
import time

from . import _names, _processes
from ._events import compact
from ._session import Failure, FatalFailure, Session, reply_to, result_of, timed_out


class StdioSession(Session):
    def __init__(self, server):
        super().__init__(server)
        self._process = None
        self._tail = None
        self._write_lock = threading.Lock()
        self._condition = threading.Condition()
        self._waiting = set()
        self._replies = {}
        self._ended = False

    def start(self):
        if self._process is not None and not self._ended:
            return
        environment = _names.server_environment(self.server)
        self._process, self._tail = _processes.start_process(self.name, self.server, environment,
                                                             keep_stdout=True)
        self._ended = False
        self._waiting = set()
        self._replies = {}
        threading.Thread(target=self._read, args=(self._process,), daemon=True).start()

    def _read(self, process):
        try:
            for line in iter(process.stdout.readline, b""):
                try:
                    message = json.loads(line.decode("utf-8", "replace"))
                except ValueError:
                    continue
                if not isinstance(message, dict):
                    continue
                if "method" in message:
                    answer = reply_to(message, self.roots)
                    if answer is not None:
                        try:
                            self._write(process, answer)
                        except OSError:
                            pass
                    continue
                with self._condition:
                    if message.get("id") in self._waiting:
                        self._replies[message["id"]] = message
                        self._condition.notify_all()
        except (OSError, ValueError):
            pass
        with self._condition:
            if process is self._process:
                self._ended = True
            self._condition.notify_all()

    def _write(self, process, message):
        data = (compact(message) + "\n").encode("utf-8")
        with self._write_lock:
            process.stdin.write(data)
            process.stdin.flush()

    def _exit_failure(self, method, initializing):
        process = self._process
        try:
            code = process.wait(timeout=2)
        except Exception:
            code = process.poll()
        tail = self._tail.text() if self._tail else ""
        if initializing:
            text = "MCP server %s exited before initialization (code %s)" % (self.name, code)
        else:
            text = "MCP server %s exited (code %s) before answering %s" % (self.name, code, method)
        self.reset()
        return FatalFailure(text + ("\n" + tail if tail else ""))

    def request(self, method, params, timeout, initializing):
        request_id = self.take_id()
        with self._condition:
            self._waiting.add(request_id)
        try:
            self._write(self._process, {"jsonrpc": "2.0", "id": request_id, "method": method,
                                        "params": params})
        except OSError:
            with self._condition:
                self._waiting.discard(request_id)
                self._ended = True
        deadline = time.monotonic() + timeout
        with self._condition:
            while request_id not in self._replies and not self._ended:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self._condition.wait(left)
            self._waiting.discard(request_id)
            reply = self._replies.pop(request_id, None)
            ended = self._ended
        if reply is None:
            if ended:
                raise self._exit_failure(method, initializing)
            raise timed_out(self.server_id, method, request_id)
        return result_of(reply)

    def notify(self, method, timeout, initializing):
        try:
            self._write(self._process, {"jsonrpc": "2.0", "method": method})
        except OSError:
            raise self._exit_failure(method, initializing)

    def reset(self):
        super().reset()
        process, self._process = self._process, None
        if process is not None and process.poll() is None:
            _processes.close_process(process)

    def close(self):
        process, self._process = self._process, None
        if process is not None:
            _processes.close_process(process)
