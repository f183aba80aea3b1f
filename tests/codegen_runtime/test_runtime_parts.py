"""The pure parts of the compiled scripts' helper module: variable names, the environment a
server starts with, and the event-stream reader fed in pieces."""
import json
import os
import sys
import unittest

sys.path.insert(0, sys.argv.pop(1) if len(sys.argv) > 1 else "")

from tovrinai_codegen_runtime import _names  # noqa: E402
from tovrinai_codegen_runtime._sse import EventStreamParser  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


class VariableNames(unittest.TestCase):
    def test_suffixes_follow_the_runners_rule(self):
        with open(os.path.join(HERE, "server_variable_names.json"), encoding="utf-8") as table:
            cases = json.load(table)
        for case in cases:
            with self.subTest(id=case["id"]):
                self.assertEqual(_names.variable_suffix(case["id"]), case["suffix"])


class ServerEnvironment(unittest.TestCase):
    BASE = {
        "PATH": "/bin", "SHARED": "script",
        "MCP_OAUTH_TOKEN_OTHER": "other-token", "MCP_SERVER_ENV_OTHER": '{"K":"v"}',
        "MCP_SERVER_HEADERS_OTHER": '{"H":"v"}', "MCP_SERVER_ROOTS_OTHER": "[]",
    }

    def test_layers(self):
        cases = [
            # (entry env, program's layer for "s.1", expected subset, absent names)
            ({}, None, {"PATH": "/bin", "SHARED": "script"}, []),
            ({"SHARED": "entry", "N": 5}, None, {"SHARED": "entry", "N": "5"}, []),
            ({"SHARED": "entry"}, '{"SHARED":"program","P":"x"}', {"SHARED": "program", "P": "x"},
             []),
            ({"DROPPED": None}, "", {}, ["DROPPED"]),
        ]
        for entry_env, layer, expected, absent in cases:
            with self.subTest(entry_env=entry_env, layer=layer):
                environ = dict(self.BASE)
                if layer is not None:
                    environ["MCP_SERVER_ENV_S_1"] = layer
                result = _names.server_environment({"id": "s.1", "env": entry_env}, environ)
                for name, value in expected.items():
                    self.assertEqual(result[name], value)
                for name in absent:
                    self.assertNotIn(name, result)
                self.assertFalse([n for n in result if n.startswith("MCP_")])

    def test_a_layer_that_is_not_an_object_of_texts_is_refused(self):
        for raw in ("[1]", '{"A":1}', "not json", '"text"'):
            with self.subTest(raw=raw):
                with self.assertRaises(ValueError) as raised:
                    _names.server_environment({"id": "s.1"}, {"MCP_SERVER_ENV_S_1": raw})
                self.assertEqual(str(raised.exception),
                                 "MCP_SERVER_ENV_S_1 is not a JSON object of texts.")
                self.assertNotIn(raw, str(raised.exception)[len("MCP_SERVER_ENV_S_1"):])


class EventStream(unittest.TestCase):
    STREAM = (b": comment\r\n"
              b"event: message\r\ndata: {\"a\":1}\r\n\r\n"
              b"data: first\ndata: second\n\n"
              b"id: 7\nretry: 10\n\n"
              b"data:no-space\r\rdata: tail")

    def expected(self):
        return ['{"a":1}', "first\nsecond", "no-space", "tail"]

    def test_any_split_gives_the_same_events(self):
        for size in (1, 2, 3, 7, len(self.STREAM)):
            with self.subTest(size=size):
                parser = EventStreamParser()
                events = []
                for start in range(0, len(self.STREAM), size):
                    events += parser.feed(self.STREAM[start:start + size])
                events += parser.finish()
                self.assertEqual(events, self.expected())

    def test_a_split_utf8_character_survives(self):
        data = "data: caf\u00e9\n\n".encode("utf-8")
        parser = EventStreamParser()
        events = []
        for index in range(len(data)):
            events += parser.feed(data[index:index + 1])
        self.assertEqual(events, ["caf\u00e9"])


if __name__ == "__main__":
    unittest.main()
