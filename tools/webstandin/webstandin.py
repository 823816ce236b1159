#!/usr/bin/env python3
"""Loopback stand-in for the vendor web services, for tests.

Serves HTTPS on 127.0.0.1 with the given certificate and answers the vendor
paths with configurable bodies, statuses and delays. Bodies are wrapped in
"<html><body>...</body></html>" as the real pages are, unless sent raw.

Start:   webstandin.py --cert server.crt --key server.key [--config answers.json]
Output:  first line "PORT <n>" (the server binds to port 0).
Control: one JSON object per line on stdin, each acknowledged by one line on
         stdout:
           {"cmd": "answer", "path": "/helper/getcountry.php", "body": "germany",
            "status": 200, "delay": 0.0, "raw": false}      -> OK
           {"cmd": "forget", "path": "..."}                   -> OK
           {"cmd": "requests"}                                -> JSON list
           {"cmd": "targets"}                                 -> TARGETS t1 t2 ...
           {"cmd": "clear-requests"}                          -> OK
           {"cmd": "setup-release", "release": 11}            -> OK
           {"cmd": "internal-ip", "keydata": "<32 hex digits>",
            "candidates": [["127.0.0.1", "50000"], ...]}      -> OK
           {"cmd": "app-version", "version": "6.21"}          -> OK
         The server exits when stdin closes, so it never outlives its test.

A path may carry a query; an answer for "path?query" is preferred to one for
the bare path. Paths without an answer get 404 and no page. New services are
added by putting a function into HANDLERS (see answer_configured).

"/secret/getsetupversion.php?identifier=ID" answers, unless an answer is
configured for it, the release confirmation the setup tool expects: one AES
block (marker bytes 1-2, the release in byte 6, random elsewhere) encrypted
with the key formed from the setup-version key template and ID, as
lower-case hexadecimal. The release is 11 unless "setup-release" changes it.
Template and markers are read from Common/BuildSettings.h, so the stand-in
always agrees with the programs; AES comes from the openssl command line.

"/dns/getinternalip.php" answers, unless an answer is configured for it,
the local-address text of the first-time setup: the number of candidates,
the key text (the server's key data XOR the key-data mask of
BuildSettings.h, as 32 hexadecimal digits) and each candidate's address and
port, all separated by "</br>"; set by "internal-ip" (404 until then).
"/helper/getappversion.php" answers the current server version, "6.21"
unless "app-version" or a configured answer says otherwise.
"""

import argparse
import hashlib
import json
import os
import re
import subprocess
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

# The vendor paths the programs use; each starts with the 404 default until a
# test configures it. Listed here so the stand-in documents what it stands in for.
VENDOR_PATHS = [
    "/helper/getcountry.php",
    "/dns/clientgetrelayserver.php",
    "/dns/clientgetrelayport.php",
    "/dns/getdns.php",
    "/filetransfer/upload_client.php",
    "/filetransfer/delete_server.php",
    "/secret/getsetupversion.php",
    "/dns/getinternalip.php",
    "/helper/getappversion.php",
]


class State:
    """Answers and the record of requests, shared by all handler threads."""

    def __init__(self):
        self.lock = threading.Lock()
        self.answers = {}
        self.requests = []
        self.setup_release = 11
        self.internal_ip = None  # (key data bytes, [(address, port), ...])
        self.app_version = "6.21"

    def set_answer(self, entry):
        answer = {
            "body": entry.get("body", ""),
            "status": int(entry.get("status", 200)),
            "delay": float(entry.get("delay", 0.0)),
            "raw": bool(entry.get("raw", False)),
        }
        with self.lock:
            self.answers[entry["path"]] = answer

    def forget(self, path):
        with self.lock:
            self.answers.pop(path, None)

    def lookup(self, target):
        path = urlsplit(target).path
        with self.lock:
            return self.answers.get(target) or self.answers.get(path)

    def record(self, method, target, length):
        with self.lock:
            self.requests.append({"method": method, "target": target, "length": length})


STATE = State()


def page(answer):
    body = answer["body"]
    return body if answer["raw"] else "<html><body>" + body + "</body></html>"


def answer_configured(handler, target):
    """Default handler: the configured answer of the path, or 404."""
    answer = STATE.lookup(target)
    if answer is None:
        handler.send_reply(404, b"not found\n")
        return
    if answer["delay"] > 0:
        time.sleep(answer["delay"])
    handler.send_reply(answer["status"], page(answer).encode("latin-1"))


BUILD_SETTINGS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Common",
                              "BuildSettings.h")


def build_setting(name):
    """The value of one setting of Common/BuildSettings.h: text or byte list."""
    with open(BUILD_SETTINGS, encoding="utf-8") as f:
        source = f.read()
    match = re.search(r"\b" + name + r"(?:\[\d*\])?\s*=\s*(\"[^\"]*\"|\{[^}]*\})", source)
    if match is None:
        raise KeyError(name)
    value = match.group(1)
    if value.startswith('"'):
        return value[1:-1]
    return bytes(int(v, 0) for v in value.strip("{}").split(","))


def command_key(template, inserted):
    """First 16 hexadecimal digits of the MD5 of the template with the text inserted."""
    return hashlib.md5(template.replace("%s", inserted, 1).encode("utf-8")).hexdigest()[:16]


def aes_ecb_hex(key_text, plain):
    """AES-128, each block on its own, no padding; lower-case hexadecimal."""
    done = subprocess.run(["openssl", "enc", "-aes-128-ecb", "-nopad", "-K",
                           key_text.encode("ascii").hex()], input=plain,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)
    return done.stdout.hex()


def setup_version(handler, target):
    """The release confirmation for the run identifier in the query."""
    if STATE.lookup(target) is not None:
        answer_configured(handler, target)
        return
    identifier = parse_qs(urlsplit(target).query).get("identifier", [""])[0]
    with STATE.lock:
        release = STATE.setup_release
    plain = bytearray(os.urandom(16))
    plain[1:3] = build_setting("SetupAnswerMarker")
    plain[6] = release
    key = command_key(build_setting("SetupVersionKeyTemplate"), identifier)
    body = aes_ecb_hex(key, bytes(plain))
    handler.send_reply(200, page({"body": body, "raw": False}).encode("latin-1"))


def internal_ip(handler, target):
    """The candidates of the first-time setup with the masked key text."""
    with STATE.lock:
        known = STATE.internal_ip
    if STATE.lookup(target) is not None or known is None:
        answer_configured(handler, target)
        return
    key_data, candidates = known
    mask = build_setting("KeyDataMask")
    fields = [str(len(candidates)), bytes(k ^ m for k, m in zip(key_data, mask)).hex()]
    for address, port in candidates:
        fields += [address, str(port)]
    body = "</br>".join(fields)
    handler.send_reply(200, page({"body": body, "raw": False}).encode("latin-1"))


def app_version(handler, target):
    """The current server software version."""
    if STATE.lookup(target) is not None:
        answer_configured(handler, target)
        return
    with STATE.lock:
        body = STATE.app_version
    handler.send_reply(200, page({"body": body, "raw": False}).encode("latin-1"))


# Path -> function(handler, target); paths not listed use answer_configured.
# A handler finds the request's bytes in handler.request_body and replies
# with handler.send_reply(status, data).
HANDLERS = {
    "/secret/getsetupversion.php": setup_version,
    "/dns/getinternalip.php": internal_ip,
    "/helper/getappversion.php": app_version,
}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def handle_request(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.request_body = self.rfile.read(length) if length else b""
        STATE.record(self.command, self.path, length)
        HANDLERS.get(urlsplit(self.path).path, answer_configured)(self, self.path)

    do_GET = handle_request
    do_POST = handle_request

    def send_reply(self, status, data):
        try:
            self.send_response(status)
            self.send_header("Content-Type", "text/html; charset=iso-8859-1")
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass  # the client gave up (time-out tests)

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write("webstandin: " + (fmt % args) + "\n")


class Server(ThreadingHTTPServer):
    daemon_threads = True
    verbose = False

    def handle_error(self, request, client_address):
        if self.verbose:
            super().handle_error(request, client_address)


def reply(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def control(command):
    kind = command.get("cmd", "answer")
    if kind == "answer":
        STATE.set_answer(command)
    elif kind == "forget":
        STATE.forget(command["path"])
    elif kind == "requests":
        with STATE.lock:
            return json.dumps(STATE.requests)
    elif kind == "targets":
        with STATE.lock:
            return " ".join(["TARGETS"] + [r["target"] for r in STATE.requests])
    elif kind == "clear-requests":
        with STATE.lock:
            STATE.requests.clear()
    elif kind == "setup-release":
        with STATE.lock:
            STATE.setup_release = int(command["release"]) & 0xFF
    elif kind == "internal-ip":
        key_data = bytes.fromhex(command["keydata"])
        if len(key_data) != 16:
            raise ValueError("keydata needs 32 hexadecimal digits")
        candidates = [(str(a), str(p)) for a, p in command["candidates"]]
        with STATE.lock:
            STATE.internal_ip = (key_data, candidates)
    elif kind == "app-version":
        with STATE.lock:
            STATE.app_version = str(command["version"])
    else:
        return "ERROR unknown command " + kind
    return "OK"


def serve_control_channel():
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            reply(control(json.loads(line)))
        except (ValueError, KeyError, TypeError) as error:
            reply("ERROR " + str(error))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cert", required=True, help="server certificate (PEM)")
    parser.add_argument("--key", required=True, help="server key (PEM)")
    parser.add_argument("--config", help="JSON list of answers, as the answer command")
    parser.add_argument("--verbose", action="store_true", help="log requests to stderr")
    options = parser.parse_args()

    if options.config:
        with open(options.config, encoding="utf-8") as f:
            for entry in json.load(f):
                STATE.set_answer(entry)

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)
    server = Server(("127.0.0.1", 0), Handler)
    server.verbose = options.verbose
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    threading.Thread(target=server.serve_forever, daemon=True).start()

    reply("PORT %d" % server.server_address[1])
    serve_control_channel()
    os._exit(0)  # stdin closed: the test is over; handler threads may still sleep


if __name__ == "__main__":
    main()
