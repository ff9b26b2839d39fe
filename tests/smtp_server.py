#!/usr/bin/python3
"""A throwaway SMTP server for tests.

Listens on loopback, requires AUTH LOGIN with the given credentials (unless --no-auth),
optionally offers STARTTLS, and appends every accepted message as one JSON line to
--messages: {"mail_from", "rcpt_tos", "mail_options", "data_hex"}, where data_hex holds
the data bytes exactly as the server kept them (dot-stuffing undone, line ends as sent).
Prints "READY <port>" once it accepts connections; runs until killed.
"""

import argparse
import json
import logging
import signal
import socket
import ssl
import sys
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult


class Recorder:
    def __init__(self, path):
        self.path = path

    async def handle_DATA(self, server, session, envelope):
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": list(envelope.rcpt_tos),
            "mail_options": list(envelope.mail_options),
            "data_hex": envelope.original_content.hex(),
        }
        with open(self.path, "a", encoding="utf-8") as f:
            f.write(json.dumps(record) + "\n")
        return "250 OK"


class BoundController(Controller):
    """Serves on an already bound socket, so port 0 can be chosen by the kernel."""

    def __init__(self, handler, sock, **kwargs):
        host, port = sock.getsockname()[:2]
        super().__init__(handler, hostname=host, port=port, **kwargs)
        self.sock = sock

    def _create_server(self):
        return self.loop.create_server(self._factory_invoker, sock=self.sock)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0, help="0 chooses a free port")
    p.add_argument("--messages", required=True, help="file the messages are appended to")
    p.add_argument("--username", default="")
    p.add_argument("--password", default="")
    p.add_argument("--no-auth", action="store_true", help="offer no AUTH at all")
    p.add_argument("--default-prompts", action="store_true",
                   help="keep aiosmtpd's own LOGIN prompts")
    p.add_argument("--tls-cert", help="offer STARTTLS with this certificate (PEM)")
    p.add_argument("--tls-key", help="private key of --tls-cert")
    args = p.parse_args()

    # Plain AUTH without TLS is deliberate here (loopback only), and refused handshakes
    # are expected: keep the output quiet.
    warnings.simplefilter("ignore")
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)

    if not args.default_prompts:
        SMTP.AuthLoginUsernameChallenge = "Username:"
        SMTP.AuthLoginPasswordChallenge = "Password:"

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (auth_data.login == args.username.encode()
              and auth_data.password == args.password.encode())
        # handled=False: aiosmtpd then answers a failure with its own 535 reply.
        return AuthResult(success=ok, handled=ok)

    tls_context = None
    if args.tls_cert:
        tls_context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls_context.load_cert_chain(args.tls_cert, args.tls_key)

    kwargs = {"tls_context": tls_context, "require_starttls": tls_context is not None}
    if args.no_auth:
        # AUTH is advertised only over TLS then, and there is none.
        kwargs.update(auth_required=False, auth_require_tls=True, tls_context=None,
                      require_starttls=False)
    else:
        kwargs.update(authenticator=authenticator, auth_required=True,
                      auth_require_tls=tls_context is not None)

    sock = socket.socket(socket.AF_INET6 if ":" in args.host else socket.AF_INET)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((args.host, args.port))
    sock.listen()
    controller = BoundController(Recorder(args.messages), sock, server_hostname="test.invalid",
                                 **kwargs)
    controller.start()
    print(f"READY {controller.port}", flush=True)

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        signal.pause()
    finally:
        controller.stop()


if __name__ == "__main__":
    main()
