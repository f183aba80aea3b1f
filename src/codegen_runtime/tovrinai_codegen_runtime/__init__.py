"""Calls MCP tools from compiled workflow scripts.

    from tovrinai_codegen_runtime import call_tool
    result = call_tool(servers["<server id>"], "<tool name>", {"argument": "value"})

Standard library only (Python 3.9 or newer). Every call is reported on standard output as
"_codegen_event" lines; a failed call raises McpToolError.
"""
from ._calls import McpToolError, call_tool

__all__ = ["call_tool", "McpToolError"]
