"""MCP over HTTP: one message per POST, JSON or event-stream replies, and the launcher that
starts an entry's command when its endpoint is not up yet."""
import http.client
import json
import socket
import ssl
import threading
import time
import os
from urllib.parse import urlsplit

from . import _names, _processes
from ._events import compact
from ._session import (Failure, FatalFailure, Session, reply_to, result_of, timed_out)
from ._sse import EventStreamParser

PROBE_SECONDS = 0.8
LAUNCH_POLL_SECONDS = 0.25
LAUNCH_LIMIT_SECONDS = 15.0
BODY_LIMIT = 2000


class _Deadline(Exception):
    pass


class HttpSession(Session):
    def __init__(self, server):
        super().__init__(server)
        self.url = str(server.get("url") or "").strip()
        parts = urlsplit(self.url)
        if parts.scheme not in ("http", "https") or not parts.hostname:
            raise FatalFailure("Unsupported or invalid MCP transport \"%s\""
                               % server.get("transport"))
        self._https = parts.scheme == "https"
        self._host = parts.hostname
        self._port = parts.port or (443 if self._https else 80)
        self._target = (parts.path or "/") + ("?" + parts.query if parts.query else "")
        self._session_id = None
        self._launched = None
        self._checked = False
        self._profile_headers = _names.object_of_texts(
            _names.variable("MCP_SERVER_HEADERS_", self.server_id))
        token = os.environ.get(_names.variable("MCP_OAUTH_TOKEN_", self.server_id), "")
        self._token = token if token.strip() else None

    # The launcher.
    def _reachable(self, limit):
        try:
            with socket.create_connection((self._host, self._port), timeout=limit):
                return True
        except OSError:
            return False

    def start(self):
        if self._checked:
            return
        if not self._reachable(PROBE_SECONDS) and str(self.server.get("command") or "").strip():
            environment = _names.server_environment(self.server)
            self._launched, _ = _processes.start_process(self.name, self.server, environment,
                                                         keep_stdout=False)
            deadline = time.monotonic() + LAUNCH_LIMIT_SECONDS
            while not self._reachable(LAUNCH_POLL_SECONDS):
                if time.monotonic() >= deadline or self._launched.poll() is not None:
                    raise FatalFailure("Timed out waiting for MCP HTTP server at %s" % self.url)
                time.sleep(LAUNCH_POLL_SECONDS)
        self._checked = True

    # One exchange.
    def _headers(self, initializing):
        ordered = []

        def put(name, value):
            ordered[:] = [(n, v) for n, v in ordered if n.lower() != name.lower()]
            ordered.append((name, value))

        put("Content-Type", "application/json")
        put("Accept", "application/json, text/event-stream")
        for name, value in self._profile_headers.items():
            put(name, value)
        if self._token:
            put("Authorization", "Bearer " + self._token)
        if self._session_id:
            put("Mcp-Session-Id", self._session_id)
        if self.protocol_version and not initializing:
            put("MCP-Protocol-Version", self.protocol_version)
        return ordered

    def _connection(self, limit):
        if self._https:
            return http.client.HTTPSConnection(self._host, self._port, timeout=limit,
                                               context=ssl.create_default_context())
        return http.client.HTTPConnection(self._host, self._port, timeout=limit)

    def _post(self, message, deadline, initializing):
        """Sends one message; returns the open response (caller closes the connection)."""
        left = deadline - time.monotonic()
        if left <= 0:
            raise _Deadline()
        connection = self._connection(left)
        try:
            connection.connect()
        except socket.timeout:
            connection.close()
            raise _Deadline()
        except OSError as error:
            connection.close()
            raise FatalFailure("MCP server %s is not reachable at %s: %s"
                               % (self.name, self.url, error.strerror or type(error).__name__))
        try:
            body = compact(message).encode("utf-8")
            connection.putrequest("POST", self._target, skip_accept_encoding=True)
            for name, value in self._headers(initializing):
                connection.putheader(name, value)
            connection.putheader("Content-Length", str(len(body)))
            connection.endheaders(body)
            response = connection.getresponse()
        except socket.timeout:
            connection.close()
            raise _Deadline()
        except (OSError, http.client.HTTPException) as error:
            connection.close()
            raise Failure("HTTP post failed for %s: %s" % (self.server_id, type(error).__name__))
        if response.status == 401:
            connection.close()
            raise FatalFailure("%s needs reauthorization -- open this agent in Quennel and "
                               "reconnect the MCP server, then re-run."
                               % _names.display_name(self.server))
        if response.status >= 400:
            try:
                text = response.read(BODY_LIMIT * 4).decode("utf-8", "replace")[:BODY_LIMIT]
            except Exception:
                text = ""
            connection.close()
            raise Failure("HTTP post failed for %s: %s %s" % (self.server_id, response.status, text))
        session_id = response.getheader("Mcp-Session-Id")
        if session_id:
            self._session_id = session_id
        return connection, response

    def _answer(self, message):
        answer = reply_to(message, self.roots)
        if answer is None:
            return
        try:
            connection, response = self._post(answer, time.monotonic() + self.timeout, False)
            response.read()
            connection.close()
        except Exception:
            pass

    def _take(self, message, request_id):
        """The reply when the message is it; answers the server's requests."""
        if not isinstance(message, dict):
            return None
        if "method" in message:
            self._answer(message)
            return None
        if message.get("id") == request_id:
            return message
        return None

    def request(self, method, params, timeout, initializing):
        request_id = self.take_id()
        if initializing:
            self._session_id = None
        deadline = time.monotonic() + timeout
        message = {"jsonrpc": "2.0", "id": request_id, "method": method, "params": params}
        try:
            connection, response = self._post(message, deadline, initializing)
            try:
                reply = self._read_reply(connection, response, request_id, deadline)
            finally:
                connection.close()
        except _Deadline:
            raise timed_out(self.server_id, method, request_id)
        if reply is None:
            raise Failure("MCP server %s ended the response to %s without a reply"
                          % (self.name, method))
        return result_of(reply)

    def _read_reply(self, connection, response, request_id, deadline):
        content_type = (response.getheader("Content-Type") or "").lower()
        stream = "text/event-stream" in content_type
        parser = EventStreamParser()
        body = b""
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise _Deadline()
            if connection.sock is not None:
                connection.sock.settimeout(left)
            try:
                chunk = response.read1(65536)
            except socket.timeout:
                raise _Deadline()
            except (OSError, http.client.HTTPException):
                chunk = b""
            if not stream:
                if not chunk:
                    break
                body += chunk
                continue
            events = parser.feed(chunk) if chunk else parser.finish()
            for data in events:
                try:
                    message = json.loads(data)
                except ValueError:
                    continue
                reply = self._take(message, request_id)
                if reply is not None:
                    return reply
            if not chunk:
                return None
        try:
            decoded = json.loads(body.decode("utf-8", "replace")) if body.strip() else None
        except ValueError:
            return None
        for message in decoded if isinstance(decoded, list) else [decoded]:
            reply = self._take(message, request_id)
            if reply is not None:
                return reply
        return None

    def notify(self, method, timeout, initializing):
        deadline = time.monotonic() + timeout
        try:
            connection, response = self._post({"jsonrpc": "2.0", "method": method}, deadline,
                                              False)
            response.read()
            connection.close()
        except _Deadline:
            raise Failure("Timed out sending %s to %s" % (method, self.server_id))

    def close(self):
        actions = []
        if self._session_id:
            actions.append(self._delete)
        launched, self._launched = self._launched, None
        if launched is not None:
            actions.append(lambda: _processes.close_process(launched))
        for action in actions:
            try:
                action()
            except Exception:
                pass

    def _delete(self):
        connection = self._connection(2)
        try:
            connection.putrequest("DELETE", self._target, skip_accept_encoding=True)
            for name, value in self._headers(False):
                if name.lower() != "content-type":
                    connection.putheader(name, value)
            connection.endheaders()
            connection.getresponse().read()
        finally:
            connection.close()
