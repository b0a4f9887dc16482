#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""An SMTP server for the tests that keeps what it receives.

Listens on 127.0.0.1 (a free port unless --port is given) and prints "READY <port>" as
its first line. Every message accepted is written to FOLDER as NNN.eml (the bytes as
received) with NNN.json beside it ({"mail_from", "rcpt_tos"}); the .eml appears only
once it is complete. With --cert/--key it offers STARTTLS and insists on it, or with
--implicit-tls speaks TLS from the first byte. With --user/--password it insists on a
login (AUTH PLAIN or LOGIN) with exactly those. It ends when its standard input closes.
"""

import argparse
import json
import os
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class Sink:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0
        self.lock = threading.Lock()

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            self.count += 1
            stem = os.path.join(self.folder, "%03d" % self.count)
        with open(stem + ".json", "w") as meta:
            json.dump({"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos}, meta)
        with open(stem + ".part", "wb") as out:
            out.write(envelope.original_content)
        os.rename(stem + ".part", stem + ".eml")
        return "250 Message accepted for delivery"


class Checker:
    def __init__(self, user, password):
        self.user = user.encode()
        self.password = password.encode()

    def __call__(self, server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login == self.user and auth_data.password == self.password)
        return AuthResult(success=ok, handled=False)


class FreePortController(Controller):
    """The stock controller connects to the configured port to check that the server
    answers; with port 0 that has to be the port the system picked."""

    def _trigger_server(self):
        self.port = self.server.sockets[0].getsockname()[1]
        super()._trigger_server()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--folder", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--implicit-tls", action="store_true")
    parser.add_argument("--user")
    parser.add_argument("--password")
    args = parser.parse_args()

    os.makedirs(args.folder, exist_ok=True)
    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)

    options = {}
    if args.user is not None:
        options.update(authenticator=Checker(args.user, args.password or ""), auth_required=True)
    if context and args.implicit_tls:
        controller = FreePortController(Sink(args.folder), hostname="127.0.0.1", port=args.port,
                                        ssl_context=context, auth_require_tls=False, **options)
    elif context:
        controller = FreePortController(Sink(args.folder), hostname="127.0.0.1", port=args.port,
                                        tls_context=context, require_starttls=True, **options)
    else:
        controller = FreePortController(Sink(args.folder), hostname="127.0.0.1", port=args.port,
                                        auth_require_tls=False, **options)
    controller.start()
    print("READY %d" % controller.port, flush=True)
    try:
        sys.stdin.read()
    finally:
        controller.stop()


if __name__ == "__main__":
    main()
