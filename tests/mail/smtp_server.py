"""A real SMTP server for the mail tests: Debian's aiosmtpd on a free
loopback port, optionally in TLS from the first byte with a certificate from
a test CA made here with openssl, with AUTH checked by aiosmtpd's
authenticator (LOGIN, PLAIN) and by CRAM-MD5 and DIGEST-MD5 hooks written
against Python's hmac and hashlib.

Each message received is written to the spool folder as one JSON file. The
chosen port goes to --port-file once the server listens. The server ends on
SIGTERM, when its standard input closes, or after --lifetime seconds.
"""

import argparse
import asyncio
import base64
import hashlib
import hmac
import json
import logging
import os
import secrets
import signal
import socket
import ssl
import subprocess
import sys
import time
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def make_test_ca(folder, names=("localhost",)):
    """CA and server certificate for the given names; returns (ca, cert, key)."""
    os.makedirs(folder, exist_ok=True)
    ca, ca_key = os.path.join(folder, "ca.pem"), os.path.join(folder, "ca.key")
    cert, key = os.path.join(folder, "server.pem"), os.path.join(folder, "server.key")
    if os.path.exists(cert):
        return ca, cert, key
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run = lambda *args: subprocess.run(["openssl", *args], check=True, capture_output=True)
    run("req", "-x509", *ec, "-keyout", ca_key, "-out", ca, "-days", "2", "-subj", "/CN=Mail Test CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    csr = os.path.join(folder, "server.csr")
    run("req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=" + names[0])
    ext = os.path.join(folder, "server.ext")
    with open(ext, "w") as f:
        f.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
        f.write("subjectAltName=" + ",".join("DNS:" + n for n in names) + "\n")
    run("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert,
        "-days", "2", "-extfile", ext)
    return ca, cert, key


def digest_directives(text):
    out, i = {}, 0
    while i < len(text):
        while i < len(text) and text[i] in " ,":
            i += 1
        j = text.find("=", i)
        if j < 0:
            break
        name = text[i:j].strip().lower()
        i = j + 1
        if i < len(text) and text[i] == '"':
            i += 1
            value = ""
            while i < len(text) and text[i] != '"':
                if text[i] == "\\":
                    i += 1
                value += text[i]
                i += 1
            i += 1
        else:
            j = text.find(",", i)
            j = len(text) if j < 0 else j
            value = text[i:j].strip()
            i = j
        out.setdefault(name, value)
    return out


class Handler:
    def __init__(self, args):
        self.args = args
        self.count = 0
        self.failed = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.args.refuse:
            return "550 5.1.1 No such user"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        with open(os.path.join(self.args.spool, "data-started.txt"), "a") as f:
            f.write("%d\n" % self.count)
        if self.args.data_delay or (self.args.slow_first and self.count == 0):
            await asyncio.sleep(self.args.data_delay or self.args.slow_first)
        content = envelope.content.decode("utf-8", "replace")
        if self.args.fail_message and self.args.fail_message in content and self.failed < self.args.fail_times:
            self.failed += 1
            with open(os.path.join(self.args.spool, "refused.txt"), "a") as f:
                f.write("%s\n" % self.args.fail_reply)
            return self.args.fail_reply
        self.count += 1
        auth = session.auth_data
        login = auth.login if isinstance(auth, LoginPassword) else None
        record = {
            "from": envelope.mail_from,
            "to": envelope.rcpt_tos,
            "data": envelope.content.decode("utf-8", "replace"),
            "login": login.decode() if isinstance(login, bytes) else login,
            "mechanism": getattr(session, "mechanism", None),
            "helo": session.host_name,
        }
        name = "%d-%06d.json" % (os.getpid(), self.count)
        temp = os.path.join(self.args.spool, "." + name)
        with open(temp, "w") as f:
            json.dump(record, f)
        os.rename(temp, os.path.join(self.args.spool, name))
        return "250 Message accepted"

    def user_password(self):
        user, _, password = self.args.auth.partition(":")
        return user, password

    async def auth_CRAM__MD5(self, server, args):
        challenge = "<%d.%s@test.invalid>" % (os.getpid(), secrets.token_hex(8))
        answer = await server.challenge_auth(challenge)
        if not isinstance(answer, bytes):
            return AuthResult(success=False, handled=False)
        login, _, digest = answer.decode().rpartition(" ")
        user, password = self.user_password()
        expected = hmac.new(password.encode(), challenge.encode(), hashlib.md5).hexdigest()
        ok = login == user and hmac.compare_digest(digest, expected)
        session = server.session
        session.mechanism = "CRAM-MD5"
        return AuthResult(success=ok, handled=False, auth_data=LoginPassword(login.encode(), b""))

    async def auth_DIGEST__MD5(self, server, args):
        user, password = self.user_password()
        realm, nonce = "test.invalid", secrets.token_urlsafe(12)
        challenge = 'realm="%s",nonce="%s",qop="auth",charset=utf-8,algorithm=md5-sess' % (realm, nonce)
        answer = await server.challenge_auth(challenge)
        if not isinstance(answer, bytes):
            return AuthResult(success=False, handled=False)
        d = digest_directives(answer.decode())
        secret = hashlib.md5(("%s:%s:%s" % (user, d.get("realm", ""), password)).encode()).digest()
        ha1 = hashlib.md5(secret + (":%s:%s" % (d.get("nonce"), d.get("cnonce"))).encode()).hexdigest()

        def kd(a2):
            ha2 = hashlib.md5(a2.encode()).hexdigest()
            text = "%s:%s:%s:%s:%s:%s" % (ha1, d.get("nonce"), d.get("nc"), d.get("cnonce"), d.get("qop"), ha2)
            return hashlib.md5(text.encode()).hexdigest()

        uri = d.get("digest-uri", "")
        ok = (d.get("username") == user and d.get("nonce") == nonce and d.get("qop") == "auth"
              and uri.startswith("smtp/") and d.get("response") == kd("AUTHENTICATE:" + uri))
        record_cnonce(self.args, d.get("cnonce"))
        if not ok:
            return AuthResult(success=False, handled=False)
        rspauth = kd(":" + uri)
        if self.args.bad_rspauth:
            rspauth = "0" * 32
        await server.challenge_auth("rspauth=" + rspauth)
        server.session.mechanism = "DIGEST-MD5"
        return AuthResult(success=True, handled=False, auth_data=LoginPassword(user.encode(), b""))


def record_cnonce(args, cnonce):
    with open(os.path.join(args.spool, "cnonces.txt"), "a") as f:
        f.write("%s\n" % cnonce)


def make_authenticator(args):
    user, _, password = args.auth.partition(":")

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == user.encode()
              and auth_data.password == password.encode())
        if ok:
            session.mechanism = mechanism
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)

    return authenticator


async def serve(args):
    loop = asyncio.get_running_loop()
    context = None
    if args.tls:
        _, cert, key = make_test_ca(args.tls)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
    handler = Handler(args)
    excluded = [m for m in ("LOGIN", "PLAIN", "CRAM-MD5", "DIGEST-MD5") if m not in args.mechanisms]

    def factory():
        kwargs = dict(auth_require_tls=False, auth_exclude_mechanism=excluded, hostname="mail.test.invalid")
        if args.auth:
            kwargs["authenticator"] = make_authenticator(args)
        else:
            kwargs["auth_exclude_mechanism"] = ["LOGIN", "PLAIN", "CRAM-MD5", "DIGEST-MD5"]
        return SMTP(handler, **kwargs)

    if args.silent:
        # Accepts connections (the kernel completes them) and never says a word.
        sock = socket.socket()
        sock.bind(("127.0.0.1", args.port))
        sock.listen(16)
        port = sock.getsockname()[1]
        server = None
    else:
        server = await loop.create_server(factory, "127.0.0.1", args.port, ssl=context)
        port = server.sockets[0].getsockname()[1]
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(port))
    os.rename(args.port_file + ".tmp", args.port_file)
    stop = asyncio.Event()
    loop.add_signal_handler(signal.SIGTERM, stop.set)

    def stdin_readable():
        # Only EOF is expected: the test that started us is gone.
        if not os.read(0, 4096):
            loop.remove_reader(0)
            stop.set()

    if not sys.stdin.isatty():
        loop.add_reader(0, stdin_readable)
    try:
        await asyncio.wait_for(stop.wait(), args.lifetime)
    except asyncio.TimeoutError:
        pass
    if server:
        server.close()


def main():
    warnings.simplefilter("ignore")
    logging.getLogger("asyncio").setLevel(logging.CRITICAL)
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    p = argparse.ArgumentParser()
    p.add_argument("--spool", required=True)
    p.add_argument("--port-file", required=True)
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--tls", help="folder for the test CA and the server certificate")
    p.add_argument("--auth", default="", help="user:password")
    p.add_argument("--mechanisms", default="LOGIN PLAIN CRAM-MD5 DIGEST-MD5")
    p.add_argument("--refuse", action="append", default=[])
    p.add_argument("--data-delay", type=float, default=0)
    p.add_argument("--slow-first", type=float, default=0, help="delay the first message's DATA only")
    p.add_argument("--bad-rspauth", action="store_true")
    p.add_argument("--fail-message", default="", help="a message whose content holds this text is refused")
    p.add_argument("--fail-reply", default="451 4.3.0 Try again later", help="the reply that refuses it")
    p.add_argument("--fail-times", type=int, default=1, help="how many times it is refused")
    p.add_argument("--silent", action="store_true")
    p.add_argument("--lifetime", type=float, default=300)
    args = p.parse_args()
    args.mechanisms = args.mechanisms.split()
    os.makedirs(args.spool, exist_ok=True)
    asyncio.run(serve(args))


if __name__ == "__main__":
    main()
