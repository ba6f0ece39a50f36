"""Hands the SDK's log records to Python's logging, then runs a short session.

    python3.12 log_to_logging.py [HOST [PORT]]      (default 127.0.0.1 8800)

The handler is called with the interpreter lock taken, on the thread whose call logged, so it
may use logging as any Python code does. The library has no level filter of its own: every
record (Debug included) reaches the handler, and the logger's level does the filtering.
"""

import logging
import sys

import pykolu_mavo_sdk as sdk

# The library's levels: 0 Critical, 1 Error, 2 Warning, 3 Info, 4 Debug, 5 BackTrace.
LEVELS = [logging.CRITICAL, logging.ERROR, logging.WARNING, logging.INFO, logging.DEBUG, logging.DEBUG]


def forward_to(logger):
    def handler(level, file, line, message):
        py_level = LEVELS[level] if 0 <= level < len(LEVELS) else logging.DEBUG
        if logger.isEnabledFor(py_level):
            # The record names the library's source file and line, not this function.
            logger.handle(logger.makeRecord(logger.name, py_level, file, line, message, None, None))
    return handler


def main(host="127.0.0.1", port="8800"):
    logging.basicConfig(level=logging.INFO, format="%(levelname)s %(name)s %(filename)s:%(lineno)d %(message)s")
    client = sdk.RpcClient()
    client.setLogHandler(forward_to(logging.getLogger("mavo_sdk")))
    if client.connect(host, int(port)) != 0:
        return 1
    client.setRequestTimeout(500)
    client.login("admin", "admin")
    logging.getLogger(__name__).info("vehicle %s", client.getAgvDetails().name)
    client.logout()
    client.disconnect()
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
