"""Names of the per-server environment variables and the texts that name a server."""
import json
import os

SECRET_PREFIXES = ("MCP_OAUTH_TOKEN_", "MCP_SERVER_ENV_", "MCP_SERVER_HEADERS_", "MCP_SERVER_ROOTS_")


def variable_suffix(server_id):
    """The id upper-cased with every character outside A-Z and 0-9 replaced by "_"."""
    return "".join(c if ("A" <= c <= "Z" or "0" <= c <= "9") else "_" for c in str(server_id).upper())


def variable(prefix, server_id):
    return prefix + variable_suffix(server_id)


def text_of(server, key):
    value = server.get(key)
    return value if isinstance(value, str) else ""


def server_name(server):
    return text_of(server, "name") or str(server.get("id") or "")


def display_name(server):
    return text_of(server, "displayName") or server_name(server)


def object_of_texts(name, environ=None):
    """The JSON object of texts held by the variable name, {} when it is unset or blank."""
    raw = (os.environ if environ is None else environ).get(name, "")
    if not raw.strip():
        return {}
    try:
        value = json.loads(raw)
    except ValueError:
        value = None
    if not isinstance(value, dict) or not all(isinstance(v, str) for v in value.values()):
        raise ValueError("%s is not a JSON object of texts." % name)
    return value


def roots_of(server_id, environ=None):
    """The roots offered to the server, or None when the program offers it none."""
    name = variable("MCP_SERVER_ROOTS_", server_id)
    raw = (os.environ if environ is None else environ).get(name, "")
    if not raw.strip():
        return None
    try:
        value = json.loads(raw)
    except ValueError:
        value = None
    if not isinstance(value, list) or not all(isinstance(v, dict) for v in value):
        raise ValueError("%s is not a JSON list of roots." % name)
    return value


def server_environment(server, environ=None):
    """The environment a server process starts with: the script's own without any server's
    secrets, then the entry's "env", then the program's layers for this server."""
    source = os.environ if environ is None else environ
    result = {k: v for k, v in source.items() if not k.startswith(SECRET_PREFIXES)}
    configured = server.get("env")
    if isinstance(configured, dict):
        for key, value in configured.items():
            if value is not None:
                result[str(key)] = value if isinstance(value, str) else str(value)
    result.update(object_of_texts(variable("MCP_SERVER_ENV_", server.get("id", "")), source))
    return result
