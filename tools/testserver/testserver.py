#!/usr/bin/env python3
"""Loopback test server for the installer's network tests.

One process, up to three listeners on 127.0.0.1:
  http   - files (Range/206), a synthetic file of any size, a route table of scripted
           answers (any status, redirects, short/long/missing bodies, stalls, drops, slow
           bodies, PAC scripts ...) and the control interface under /_control/.
  https  - the same content over TLS with a self-signed certificate.
  proxy  - a forward HTTP proxy (absolute-URI requests and CONNECT) that can be told to
           refuse. It only ever connects to 127.0.0.1.

Run `testserver.py --help` for the options; the control interface and the route format are
described in tools/testserver/README.md.
"""

import argparse
import base64
import hashlib
import io
import json
import os
import re
import select
import signal
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import zipfile
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOOPBACK = "127.0.0.1"
# Methods are case-sensitive: like a standard web server, anything but these exact spellings
# (e.g. "Get") is answered 400.
KNOWN_METHODS = ("GET", "POST", "PUT", "DELETE", "HEAD", "PATCH", "OPTIONS")
PAGE = 4096
# Synthetic content: every 4096-byte page starts with its own offset (8 bytes, little
# endian) followed by a fixed pattern, so a misplaced or repeated range is always visible.
PAGE_FILL = bytes(((j * 31 + 7) & 0xFF) for j in range(PAGE))


def synthetic_bytes(offset, length):
    """Bytes [offset, offset+length) of the synthetic file."""
    if length <= 0:
        return b""
    first = offset // PAGE
    last = (offset + length - 1) // PAGE
    parts = []
    for page in range(first, last + 1):
        parts.append(struct.pack("<Q", page * PAGE))
        parts.append(PAGE_FILL[8:])
    blob = b"".join(parts)
    start = offset - first * PAGE
    return blob[start:start + length]


class State:
    """Everything the listeners share; every access holds the lock."""

    def __init__(self, root, manifests=None, general_settings=None):
        self.lock = threading.Lock()
        self.root = root
        self.manifests = manifests
        self.general_settings = general_settings
        self.routes = []
        self.requests = []
        self.proxy_mode = "forward"
        self.proxy_status = 403
        self.ports = {}
        self.last_activity = time.monotonic()
        self.stopping = threading.Event()

    def touch(self):
        with self.lock:
            self.last_activity = time.monotonic()

    def add_routes(self, routes):
        if isinstance(routes, dict) and "routes" in routes:
            routes = routes["routes"]
        if isinstance(routes, dict):
            routes = [routes]
        if not isinstance(routes, list):
            raise ValueError("routes must be an object or a list of objects")
        for route in routes:
            if not isinstance(route, dict) or ("path" not in route and "prefix" not in route):
                raise ValueError("every route needs a 'path' or a 'prefix'")
        with self.lock:
            for route in routes:
                key = self._route_key(route)
                self.routes = [r for r in self.routes if self._route_key(r) != key]
                entry = dict(route)
                entry["_hits"] = 0
                self.routes.append(entry)

    @staticmethod
    def _route_key(route):
        # A route limited by "times" sits beside the unlimited one for the same path.
        return (route.get("path"), route.get("prefix"), (route.get("method") or "").upper(),
                route.get("listener") or "", route.get("times"))

    def find_route(self, listener, method, path, full_path):
        """The route for a request: an exact path before the longest prefix, and a route still
        limited by "times" before an unlimited one."""
        with self.lock:
            best, best_rank = None, None
            for route in self.routes:
                if route.get("method") and route["method"].upper() != method:
                    continue
                if route.get("listener") and route["listener"] != listener:
                    continue
                limited = route.get("times") is not None
                if limited and route["_hits"] >= int(route["times"]):
                    continue
                if "path" in route:
                    target = full_path if "?" in route["path"] else path
                    if route["path"] != target:
                        continue
                    rank = (2, 0, limited)
                elif path.startswith(route["prefix"]):
                    rank = (1, len(route["prefix"]), limited)
                else:
                    continue
                if best_rank is None or rank > best_rank:
                    best, best_rank = route, rank
            if best is not None:
                best["_hits"] += 1
                return dict(best)
            return None

    def record(self, entry):
        with self.lock:
            self.requests.append(entry)
            self.last_activity = time.monotonic()
        return entry

    def annotate(self, entry, key, value):
        """Adds what a sink found in a request to its recorded entry."""
        with self.lock:
            entry[key] = value


# --- usage statistics and helpdesk sinks ------------------------------------------------------
STATS_SECRET_HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "telemetry",
                                   "StatsSecret.h")
HELPDESK_TICKETS = "/api/v2/tickets"


def stats_key():
    """Key and vector of the usage record, derived from the secret the installer is built with."""
    with open(STATS_SECRET_HEADER, "r", encoding="ascii") as handle:
        match = re.search(r'#define TAVO_STATS_SECRET "([^"]*)"', handle.read())
    key = hashlib.md5(match.group(1).encode("ascii")).hexdigest()
    iv = hashlib.md5(key.encode("ascii")).hexdigest()[:16]
    return key.encode("ascii"), iv.encode("ascii")


def decode_stat_body(body):
    """What a "/api/stat" body holds: the Base64 text, the cipher length and the decrypted record
    (the cipher's padding removed by openssl, the zero padding stripped here), or the error."""
    result = {}
    try:
        document = json.loads(body.decode("utf-8"))
        text = document["stat"]
        result["base64"] = text
        cipher = base64.b64decode(text, validate=True)
        result["cipher_length"] = len(cipher)
        key, iv = stats_key()
        done = subprocess.run(["openssl", "enc", "-d", "-aes-256-cbc", "-K", key.hex(), "-iv", iv.hex()],
                              input=cipher, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        if done.returncode != 0:
            raise ValueError("openssl: " + done.stderr.decode("utf-8", "replace").strip())
        result["padded_length"] = len(done.stdout)
        result["record"] = done.stdout.rstrip(b"\0").decode("utf-8")
    except (ValueError, KeyError, TypeError, OSError, subprocess.SubprocessError) as error:
        result["error"] = str(error)
    return result


def parse_ticket(headers, body):
    """A helpdesk ticket post (multipart/form-data): its parts in order, whether the body is well
    formed and whether Content-Length matches it. Zip attachments are listed entry by entry."""
    result = {"parts": [], "well_formed": False, "body_length": len(body)}
    declared = headers.get("Content-Length")
    result["content_length_matches"] = declared is not None and declared.isdigit() and int(declared) == len(body)
    match = re.match(r'multipart/form-data; boundary=(\S+)$', headers.get("Content-Type", ""))
    if not match:
        result["error"] = "not multipart/form-data with a boundary"
        return result
    delimiter = b"--" + match.group(1).encode("latin-1")
    segments = body.split(delimiter)
    if len(segments) < 2 or segments[0] != b"" or segments[-1] != b"--\r\n":
        result["error"] = "body does not start with the delimiter or end with the closing one"
        return result
    for segment in segments[1:-1]:
        if not segment.startswith(b"\r\n") or not segment.endswith(b"\r\n") or b"\r\n\r\n" not in segment:
            result["error"] = "malformed part"
            return result
        head, value = segment[2:-2].split(b"\r\n\r\n", 1)
        disposition = re.match(rb'Content-Disposition: form-data; name="([^"]*)"(?:; filename="([^"]*)")?$', head)
        if not disposition:
            result["error"] = "malformed part header: " + head.decode("latin-1")
            return result
        part = {"name": disposition.group(1).decode("utf-8"), "length": len(value)}
        if disposition.group(2) is not None:
            part["filename"] = disposition.group(2).decode("latin-1")
            try:
                with zipfile.ZipFile(io.BytesIO(value)) as archive:
                    part["zip_entries"] = [{"name": info.filename, "size": info.file_size,
                                            "md5": hashlib.md5(archive.read(info)).hexdigest(),
                                            "compress_type": info.compress_type}
                                           for info in archive.infolist()]
            except (zipfile.BadZipFile, OSError) as error:
                part["zip_error"] = str(error)
        else:
            part["value"] = value.decode("utf-8", "replace")
        result["parts"].append(part)
    result["well_formed"] = True
    return result


def template(text, state):
    """Fills {http_port}, {https_port} and {proxy_port} in route bodies and headers."""
    values = {"http_port": "", "https_port": "", "proxy_port": ""}
    values.update({name + "_port": str(port) for name, port in state.ports.items()})
    for key, value in values.items():
        text = text.replace("{" + key + "}", value)
    return text


def parse_range(header, size):
    """(start, end) of a single 'bytes=a-b' range, None for no range, 'bad' when unsatisfiable."""
    if not header or not header.startswith("bytes="):
        return None
    spec = header[6:].split(",")[0].strip()
    first, _, last = spec.partition("-")
    try:
        if first == "":
            length = int(last)
            if length <= 0:
                return "bad"
            return (max(0, size - length), size - 1)
        start = int(first)
        end = int(last) if last else size - 1
    except ValueError:
        return None
    if start >= size or end < start:
        return "bad"
    return (start, min(end, size - 1))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TavoTestServer/1.0"
    listener = "http"
    chunked_output = False
    chunk_size = 0

    def log_message(self, fmt, *args):
        sys.stderr.write("[%s] %s\n" % (self.listener, fmt % args))

    # --- TLS: the handshake runs on the request's own thread, never in the accept loop.
    def setup(self):
        context = getattr(self.server, "tls_context", None)
        if context is not None:
            self.request.settimeout(30)
            self.request = context.wrap_socket(self.request, server_side=True)
            self.request.settimeout(None)
        super().setup()

    @property
    def state(self):
        return self.server.state

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (ConnectionError, ssl.SSLError, socket.timeout, OSError):
            self.close_connection = True

    def parse_request(self):
        if not super().parse_request():
            return False
        allowed = KNOWN_METHODS + (("CONNECT",) if self.listener == "proxy" else ())
        if self.command in allowed:
            return True
        # Recorded like any request, so that a test sees the spelling that was refused.
        self.state.touch()
        self.record(self.read_body())
        self.close_connection = True
        self.simple(400, b"bad request: unknown method\n", extra={"Connection": "close"})
        return False

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def record(self, body):
        parsed = urllib.parse.urlsplit(self.path)
        return self.state.record({
            "listener": self.listener,
            "method": self.command,
            "path": parsed.path,
            "query": parsed.query,
            "target": self.path,
            "headers": {k: v for k, v in self.headers.items()},
            "body": body.decode("utf-8", "replace"),
            "body_length": len(body),
            "time": time.time(),
        })

    def do_GET(self):
        self.dispatch()

    do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = do_OPTIONS = do_GET

    def dispatch(self):
        self.state.touch()
        body = self.read_body()
        parsed = urllib.parse.urlsplit(self.path)
        path = parsed.path
        full_path = path + ("?" + parsed.query if parsed.query else "")
        if path.startswith("/_control/"):
            self.control(path, body)
            return
        entry = self.record(body)
        route = self.state.find_route(self.listener, self.command, path, full_path)
        if route is not None:
            self.serve_route(route)
        elif path.startswith("/virtual/"):
            try:
                size = int(path[len("/virtual/"):].split("/")[0])
            except ValueError:
                self.simple(400, b"bad size\n")
                return
            self.serve_sized(size, lambda off, n: synthetic_bytes(off, n), {})
        elif path.startswith("/files/"):
            self.serve_file(urllib.parse.unquote(path[len("/files/"):]), {})
        elif path.startswith("/api/install/") and self.state.manifests:
            self.serve_manifest(urllib.parse.unquote(path[len("/api/install/"):]), parsed.query)
        elif path == "/api/setting/general" and self.state.general_settings is not None:
            self.simple(200, self.state.general_settings, "application/json")
        elif path == "/api/stat" and self.command == "POST":
            self.state.annotate(entry, "stat", decode_stat_body(body))
            self.simple(200, b'{"code":0}', "application/json")
        elif path == HELPDESK_TICKETS and self.command == "POST":
            self.state.annotate(entry, "ticket", parse_ticket(self.headers, body))
            self.simple(201, b'{"id":1}', "application/json")
        else:
            self.simple(404, b"not found\n")

    # --- account server ----------------------------------------------------------------------
    def serve_manifest(self, install_id, query):
        """The manifest for an install id: <id>-test.ini when the query asks for the test
        manifest (test=2) and that file exists, else <id>.ini, from the --manifests folder, with
        {http_port}, {https_port} and {proxy_port} filled in. The query is recorded like every
        request's (GET /_control/requests)."""
        if not install_id or "/" in install_id or "\\" in install_id or install_id.startswith("."):
            self.simple(404, b"unknown install id\n")
            return
        folder = os.path.realpath(self.state.manifests)
        names = [install_id + ".ini"]
        if urllib.parse.parse_qs(query).get("test") == ["2"]:
            names.insert(0, install_id + "-test.ini")
        for name in names:
            target = os.path.join(folder, name)
            if os.path.isfile(target):
                with open(target, "rb") as handle:
                    # Byte-exact apart from the port placeholders, whatever the file's encoding.
                    text = template(handle.read().decode("latin-1"), self.state)
                self.simple(200, text.encode("latin-1"), "text/plain")
                return
        self.simple(404, b"unknown install id\n")

    # --- plain answers -------------------------------------------------------------------
    def simple(self, status, body, content_type="text/plain", extra=None):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in (extra or {}).items():
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def json_answer(self, value, status=200):
        self.simple(status, json.dumps(value).encode("utf-8"), "application/json")

    # --- control interface ------------------------------------------------------------------
    def control(self, path, body):
        state = self.state
        try:
            payload = json.loads(body.decode("utf-8")) if body else None
        except ValueError:
            self.json_answer({"error": "body is not JSON"}, 400)
            return
        try:
            if path == "/_control/ping":
                self.json_answer({"ok": True, "ports": state.ports})
            elif path == "/_control/routes" and self.command == "POST":
                state.add_routes(payload)
                self.json_answer({"ok": True})
            elif path == "/_control/routes" and self.command == "DELETE":
                with state.lock:
                    state.routes = []
                self.json_answer({"ok": True})
            elif path == "/_control/routes":
                with state.lock:
                    self.json_answer([{k: v for k, v in r.items()} for r in state.routes])
            elif path == "/_control/requests" and self.command == "DELETE":
                with state.lock:
                    state.requests = []
                self.json_answer({"ok": True})
            elif path == "/_control/requests":
                with state.lock:
                    self.json_answer(list(state.requests))
            elif path == "/_control/proxy" and self.command == "POST":
                mode = (payload or {}).get("mode", "forward")
                if mode not in ("forward", "close", "reset", "status"):
                    raise ValueError("proxy mode must be forward, close, reset or status")
                with state.lock:
                    state.proxy_mode = mode
                    state.proxy_status = int((payload or {}).get("status", 403))
                self.json_answer({"ok": True})
            elif path == "/_control/shutdown":
                self.json_answer({"ok": True})
                state.stopping.set()
            else:
                self.json_answer({"error": "unknown control path"}, 404)
        except (ValueError, TypeError) as error:
            self.json_answer({"error": str(error)}, 400)

    # --- scripted answers -------------------------------------------------------------------
    def serve_route(self, route):
        delay = route.get("delay_ms", 0)
        if delay:
            self.wait(delay / 1000.0)
        hangup = route.get("hangup")
        if hangup in ("close", "reset"):
            # No answer at all: the connection ends (or is reset) right after the request.
            if hangup == "reset":
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.close_connection = True
            return
        headers = {k: template(str(v), self.state) for k, v in (route.get("headers") or {}).items()}
        if "redirect" in route:
            headers["Location"] = template(route["redirect"], self.state)
        if "virtual_size" in route:
            self.serve_sized(int(route["virtual_size"]), synthetic_bytes, headers, route)
            return
        if "file" in route:
            self.serve_file(route["file"], headers, route)
            return
        if "body_base64" in route:
            body = base64.b64decode(route["body_base64"])
        else:
            body = template(route.get("body", ""), self.state).encode("utf-8")
        status = int(route.get("status", 302 if "redirect" in route else 200))
        headers.setdefault("Content-Type", route.get("content_type", "text/plain"))
        self.send_body(status, headers, body, route)

    def serve_file(self, relative, headers, route=None):
        root = os.path.realpath(self.state.root or ".")
        target = os.path.realpath(os.path.join(root, relative))
        if not self.state.root or not target.startswith(root + os.sep) or not os.path.isfile(target):
            self.simple(404, b"not found\n")
            return

        def reader(offset, length):
            with open(target, "rb") as handle:
                handle.seek(offset)
                return handle.read(length)

        reader.path = target
        self.serve_sized(os.path.getsize(target), reader, headers, route)

    def serve_sized(self, size, reader, headers, route=None):
        """Whole content or one Range of it, produced piece by piece by reader(offset, n)."""
        route = route or {}
        status = int(route.get("status", 200))
        start, end = 0, size - 1
        if route.get("ranges", True) and status == 200:
            wanted = parse_range(self.headers.get("Range"), size)
            if wanted == "bad":
                self.simple(416, b"range not satisfiable\n", extra={"Content-Range": "bytes */%d" % size})
                return
            if wanted is not None:
                start, end = wanted
                status = 206
                headers["Content-Range"] = "bytes %d-%d/%d" % (start, end, size)
        headers.setdefault("Content-Type", "application/octet-stream")
        headers.setdefault("Accept-Ranges", "bytes")
        self.send_body(status, headers, None, route, (start, end - start + 1, reader))

    def send_body(self, status, headers, body, route, sized=None):
        """Sends status, headers and the body as the route's body_mode says:
        full (default), short (cut_at bytes, then close), long (extra bytes beyond the length),
        none (headers only, then close), stall (cut_at bytes, then silence until the client
        leaves or stall_ms pass), drop (cut_at bytes, then a reset), slow (chunk bytes every
        interval_ms), crawl (cut_at bytes at once, then chunk bytes every interval_ms)."""
        if sized is None:
            offset, length, reader = 0, len(body), (lambda off, n: body[off:off + n])
        else:
            offset, length, reader = sized
        mode = route.get("body_mode", "full")
        chunked = bool(route.get("chunked"))
        # A chunked body announces no length: its end is the terminating zero-size chunk.
        announced = None if chunked else route.get("content_length", length)
        cut = int(route.get("cut_at", length // 2))
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        elif announced not in (None, "omit"):
            self.send_header("Content-Length", str(announced))
        if mode != "full" or (announced in (None, "omit") and not chunked) or route.get("close"):
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if self.command == "HEAD":
            return
        self.chunked_output = chunked
        self.chunk_size = int(route.get("chunk", 1024)) if chunked else 0
        try:
            if mode == "none":
                pass
            elif mode in ("short", "stall", "drop"):
                self.stream(offset, min(cut, length), reader)
                if mode == "stall":
                    self.stall(route.get("stall_ms", 60000) / 1000.0)
                elif mode == "drop":
                    self.request.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            elif mode == "long":
                self.stream(offset, length, reader)
                self.emit(b"X" * int(route.get("extra", 100)))
                self.end_chunks()
            elif mode in ("slow", "crawl"):
                chunk = int(route.get("chunk", 1024))
                interval = route.get("interval_ms", 100) / 1000.0
                sent = 0
                if mode == "crawl":
                    if self.chunk_size:
                        self.chunk_size = 1 << 20  # the fast start in large chunks
                    sent = min(cut, length)
                    self.stream(offset, sent, reader)
                    self.wfile.flush()
                    if sent < length:
                        self.wait(interval)
                while sent < length and not self.state.stopping.is_set():
                    n = min(chunk, length - sent)
                    self.emit(reader(offset + sent, n))
                    self.wfile.flush()
                    sent += n
                    self.state.touch()
                    if sent < length:
                        self.wait(interval)
                self.end_chunks()
            else:
                self.stream(offset, length, reader)
                self.end_chunks()
            self.wfile.flush()
        except (ConnectionError, ssl.SSLError, OSError):
            self.close_connection = True

    def stream(self, offset, length, reader):
        path = getattr(reader, "path", None)
        if path and not self.chunked_output:
            # A plain file body is read into one reused buffer, as a web server does, instead of
            # a new object per piece: the server then costs the machine what a real one costs.
            buffer = bytearray(1 << 20)
            view = memoryview(buffer)
            with open(path, "rb") as handle:
                handle.seek(offset)
                sent = 0
                while sent < length:
                    n = handle.readinto(view[:min(len(buffer), length - sent)])
                    if not n:
                        break  # the file is shorter than announced: the body ends short
                    self.wfile.write(view[:n])
                    sent += n
            self.state.touch()
            return
        piece = self.chunk_size or (1 << 20)
        sent = 0
        while sent < length:
            n = min(piece, length - sent)
            self.emit(reader(offset + sent, n))
            sent += n
        self.state.touch()

    def emit(self, data):
        """Body bytes as they go on the wire: as one chunk of a chunked body, or as they are."""
        if not data:
            return
        if self.chunked_output:
            self.wfile.write(b"%x\r\n" % len(data) + data + b"\r\n")
        else:
            self.wfile.write(data)

    def end_chunks(self):
        """The terminating zero-size chunk: only a complete chunked body gets it."""
        if self.chunked_output:
            self.wfile.write(b"0\r\n\r\n")

    def wait(self, seconds):
        self.state.stopping.wait(seconds)

    def stall(self, seconds):
        """Keeps the connection open and silent until the client goes away or time is up."""
        self.wfile.flush()
        deadline = time.monotonic() + seconds
        raw = self.connection
        while time.monotonic() < deadline and not self.state.stopping.is_set():
            self.state.touch()
            try:
                readable, _, _ = select.select([raw], [], [], 0.2)
                if readable and not raw.recv(4096):
                    break
            except (OSError, ValueError, ssl.SSLError):
                break
        self.close_connection = True


class ProxyHandler(Handler):
    """Forward proxy: plain absolute-URI requests are relayed, CONNECT is tunnelled."""
    listener = "proxy"

    def refused(self):
        """Applies a refusing mode; True when the request must not be served."""
        with self.state.lock:
            mode, status = self.state.proxy_mode, self.state.proxy_status
        if mode == "forward":
            return False
        self.close_connection = True
        if mode == "status":
            self.simple(status, b"proxy refuses\n", extra={"Connection": "close"})
        elif mode == "reset":
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        return True

    def dispatch(self):
        self.state.touch()
        body = self.read_body()
        self.record(body)
        if self.refused():
            return
        parsed = urllib.parse.urlsplit(self.path)
        if parsed.scheme != "http" or not parsed.hostname:
            self.simple(400, b"absolute http URL expected\n")
            return
        if parsed.hostname not in (LOOPBACK, "localhost"):
            self.simple(403, b"only 127.0.0.1 is reachable\n")
            return
        try:
            upstream = socket.create_connection((LOOPBACK, parsed.port or 80), timeout=10)
        except OSError:
            self.simple(502, b"upstream unreachable\n")
            return
        target = parsed.path or "/"
        if parsed.query:
            target += "?" + parsed.query
        lines = ["%s %s HTTP/1.1" % (self.command, target)]
        for name, value in self.headers.items():
            if name.lower() in ("proxy-connection", "proxy-authorization", "connection", "keep-alive"):
                continue
            lines.append("%s: %s" % (name, value))
        lines.append("Connection: close")
        upstream.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body)
        upstream.settimeout(None)
        self.wfile.flush()
        self.relay(self.connection, upstream, one_way=True)
        self.close_connection = True

    def do_CONNECT(self):
        self.state.touch()
        self.record(b"")
        if self.refused():
            return
        host, _, port = self.path.rpartition(":")
        if host not in (LOOPBACK, "localhost") or not port.isdigit():
            self.simple(403, b"only 127.0.0.1 is reachable\n")
            self.close_connection = True
            return
        try:
            upstream = socket.create_connection((LOOPBACK, int(port)), timeout=10)
        except OSError:
            self.simple(502, b"upstream unreachable\n")
            self.close_connection = True
            return
        upstream.settimeout(None)
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        self.relay(self.connection, upstream, one_way=False)
        self.close_connection = True

    def relay(self, client, upstream, one_way):
        """Copies bytes until the upstream side ends (one_way) or either side ends."""
        sockets = [client, upstream]
        try:
            while not self.state.stopping.is_set():
                readable, _, _ = select.select(sockets, [], [], 0.5)
                self.state.touch()
                for sock in readable:
                    data = sock.recv(1 << 18)
                    if not data:
                        if sock is upstream or not one_way:
                            return
                        sockets = [upstream]
                        continue
                    (upstream if sock is client else client).sendall(data)
        except OSError:
            pass
        finally:
            upstream.close()


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, port, handler, state, tls_context=None):
        self.state = state
        self.tls_context = tls_context
        super().__init__((LOOPBACK, port), handler)


def self_signed_certificate(folder):
    """The PEM file (key and certificate) in `folder`, made with the openssl CLI when missing.
    Parallel test processes may race here: each writes its own file and renames it in."""
    os.makedirs(folder, exist_ok=True)
    target = os.path.join(folder, "testserver-selfsigned.pem")
    if os.path.isfile(target):
        return target
    work = tempfile.mkdtemp(dir=folder)
    try:
        key, cert = os.path.join(work, "key.pem"), os.path.join(work, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                        "-out", cert, "-days", "30", "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"],
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        combined = os.path.join(work, "combined.pem")
        with open(combined, "wb") as out:
            for part in (key, cert):
                with open(part, "rb") as handle:
                    out.write(handle.read())
        os.replace(combined, target)
    finally:
        for name in os.listdir(work):
            os.unlink(os.path.join(work, name))
        os.rmdir(work)
    return target


def detach_stdio(log_path):
    """Started from a Windows test under Wine, the server inherits the test runner's output
    pipe; keeping it would make the runner wait for this process."""
    null = os.open(os.devnull, os.O_RDWR)
    os.dup2(null, 0)
    out = os.open(log_path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644) if log_path else null
    os.dup2(out, 1)
    os.dup2(out, 2)


def write_port_file(path, ports):
    folder = os.path.dirname(os.path.abspath(path))
    fd, temp = tempfile.mkstemp(dir=folder, prefix=".ports")
    with os.fdopen(fd, "w") as handle:
        json.dump(dict(ports, pid=os.getpid()), handle)
    os.replace(temp, path)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Loopback HTTP/HTTPS/proxy test server (127.0.0.1 only).")
    parser.add_argument("--port", type=int, default=0, help="http port (0 = pick a free one)")
    parser.add_argument("--https-port", type=int, default=None, help="enable https on this port (0 = pick)")
    parser.add_argument("--proxy-port", type=int, default=None, help="enable the forward proxy on this port (0 = pick)")
    parser.add_argument("--cert", help="PEM file with key and certificate for https")
    parser.add_argument("--cert-dir", help="folder for a self-signed certificate made with openssl when --cert is absent")
    parser.add_argument("--root", help="folder served under /files/")
    parser.add_argument("--routes", help="JSON route table loaded at start")
    parser.add_argument("--manifests", help="folder of <install id>.ini files served under /api/install/<id>")
    parser.add_argument("--general-settings", help="JSON text (or @file) answered to /api/setting/general")
    parser.add_argument("--port-file", help="write the chosen ports as JSON to this file once listening")
    parser.add_argument("--idle-exit", type=float, default=0, help="exit after this many seconds without traffic")
    parser.add_argument("--max-lifetime", type=float, default=0, help="exit after this many seconds in any case")
    parser.add_argument("--log", help="append the request log (stderr) to this file")
    parser.add_argument("--detach", action="store_true", help="leave the inherited stdin/stdout/stderr")
    args = parser.parse_args(argv)

    if args.detach:
        detach_stdio(args.log)
    elif args.log:
        sys.stderr = open(args.log, "a", buffering=1)

    general = None
    if args.general_settings is not None:
        if args.general_settings.startswith("@"):
            with open(args.general_settings[1:], "rb") as handle:
                general = handle.read()
        else:
            general = args.general_settings.encode("utf-8")
    state = State(args.root, args.manifests, general)
    if args.routes:
        with open(args.routes, "r", encoding="utf-8") as handle:
            state.add_routes(json.load(handle))

    servers = {"http": Server(args.port, Handler, state)}
    if args.https_port is not None:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        certificate = args.cert or self_signed_certificate(args.cert_dir or os.path.join(tempfile.gettempdir(), "tavo-testserver"))
        context.load_cert_chain(certificate)
        servers["https"] = Server(args.https_port, type("TlsHandler", (Handler,), {"listener": "https"}), state, context)
    if args.proxy_port is not None:
        servers["proxy"] = Server(args.proxy_port, ProxyHandler, state)
    state.ports = {name: server.server_address[1] for name, server in servers.items()}

    for server in servers.values():
        threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True).start()
    if args.port_file:
        write_port_file(args.port_file, state.ports)
    print("READY " + json.dumps(state.ports), flush=True)

    # Why the server ends goes to its log: a test that finds the server gone can tell a signal
    # from a shutdown it asked for (a log that just stops means the process was killed).
    reason = ["shutdown requested"]

    def on_signal(number, frame):
        reason[0] = "signal %d" % number
        state.stopping.set()

    for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(number, on_signal)

    # Wine interrupts its own threads with these signals by their Linux thread ids. Under a
    # busy test run the ids wrap around quickly, and a signal meant for a thread that has just
    # ended can reach this process, which took the freed id: it is noted and otherwise ignored
    # instead of ending the server in the middle of a test.
    def on_stray_signal(number, frame):
        print("IGNORED: signal %d" % number, file=sys.stderr, flush=True)

    for number in (signal.SIGUSR1, signal.SIGUSR2, signal.SIGQUIT, signal.SIGALRM):
        signal.signal(number, on_stray_signal)
    started = time.monotonic()
    while not state.stopping.wait(0.25):
        now = time.monotonic()
        with state.lock:
            idle = now - state.last_activity
        if args.idle_exit and idle > args.idle_exit:
            reason[0] = "idle for %.0f s" % idle
            break
        if args.max_lifetime and now - started > args.max_lifetime:
            reason[0] = "lifetime of %.0f s reached" % args.max_lifetime
            break
    state.stopping.set()
    print("ENDING: " + reason[0], file=sys.stderr, flush=True)
    for server in servers.values():
        server.shutdown()
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
