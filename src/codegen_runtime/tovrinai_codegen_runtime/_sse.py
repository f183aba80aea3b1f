"""An event-stream reader fed in pieces as they arrive."""


class EventStreamParser:
    """Yields the data of each complete event; comments, other fields and events without data
    are skipped. Lines end with CR LF, LF or CR, even when a piece ends between CR and LF."""

    def __init__(self):
        self._buffer = b""
        self._data = []

    def feed(self, chunk):
        self._buffer += chunk
        events = []
        while True:
            cr = self._buffer.find(b"\r")
            lf = self._buffer.find(b"\n")
            ends = [i for i in (cr, lf) if i >= 0]
            if not ends:
                break
            end = min(ends)
            if end == cr and end == len(self._buffer) - 1:
                break  # a CR LF may be split across pieces
            line = self._buffer[:end]
            skip = 2 if self._buffer[end:end + 2] == b"\r\n" else 1
            self._buffer = self._buffer[end + skip:]
            self._line(line.decode("utf-8", "replace"), events)
        return events

    def finish(self):
        events = []
        if self._buffer:
            line, self._buffer = self._buffer.rstrip(b"\r"), b""
            self._line(line.decode("utf-8", "replace"), events)
        self._line("", events)
        return events

    def _line(self, line, events):
        if line == "":
            if self._data:
                events.append("\n".join(self._data))
                self._data = []
            return
        if line.startswith(":"):
            return
        field, _, value = line.partition(":")
        if value.startswith(" "):
            value = value[1:]
        if field == "data":
            self._data.append(value)
