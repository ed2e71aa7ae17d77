#!/usr/bin/python3
"""A loopback SMTP server for the mail tests (Debian's aiosmtpd): STARTTLS with the given
certificate, AUTH only over TLS and only for the one test account, a chosen recipient refused with
550, every accepted message saved as <n>.eml in the output folder. Prints its port, then serves
until its standard input closes.

usage: smtp_peer.py CERT KEY USER PASSWORD REFUSED OUTDIR PORT [--plain]
"""
import os, ssl, sys
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

cert, key, user, password, refused, outdir, port = sys.argv[1:8]
plain = "--plain" in sys.argv[8:]


class Handler:
    def __init__(self):
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address == refused:
            return "550 mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        path = os.path.join(outdir, "%d.eml" % self.count)
        with open(path + ".tmp", "wb") as f:
            f.write(("X-Envelope-From: %s\r\nX-Envelope-To: %s\r\nX-Authenticated: %s\r\n" % (
                envelope.mail_from, ",".join(envelope.rcpt_tos),
                "yes" if session.authenticated else "no")).encode())
            f.write(envelope.original_content or envelope.content)
        os.rename(path + ".tmp", path)
        return "250 Message accepted"


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.login.decode() == user \
        and auth_data.password.decode() == password
    return AuthResult(success=ok)


context = None
if not plain:
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
controller = Controller(Handler(), hostname="127.0.0.1", port=int(port), tls_context=context,
                        require_starttls=not plain, auth_require_tls=not plain,
                        authenticator=authenticator, auth_required=not plain)
controller.start()
print(controller.port, flush=True)
sys.stdin.read()
controller.stop()
