#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A local stand-in for the Dropbox HTTP API v2, for tests and benchmarks.

    dropbox_standin.py --root DIR [--port 0] [--verbose]

Serves on 127.0.0.1 and prints "READY <port>" as its first line on stdout. One port
answers what the real service spreads over its API, content and authorisation hosts.
Stored files live under DIR/files/<path, case as first given>; upload sessions and bodies
being received are kept under DIR/sessions and DIR/incoming, so nothing large is ever
held in memory.

It checks what a client sends the way the service does (bearer tokens, content types,
the Dropbox-API-Arg header and its ASCII-ness, the PKCE verifier, session offsets) and
answers with the service's documented status codes and error shapes. Tests steer it with
POST /_control and read what it saw with GET /_control/log and GET /_control/files.

Python's standard library only.
"""

import argparse
import base64
import calendar
import hashlib
import html
import json
import os
import re
import secrets
import shutil
import sys
import tempfile
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CHUNK = 1 << 20
BLOCK = 4 << 20  # the content hash hashes the file in blocks of 4 MiB
MAX_JSON_BODY = 16 << 20
DEFAULT_SINGLE_UPLOAD_LIMIT = 150 << 20
DEFAULT_EXPIRES_IN = 14400
ACCOUNT_ID = "dbid:AAStandinAccount0000000000000000000"
UID = "4815162342"

RPC_CONTENT_TYPES = ("application/json", "text/plain; charset=dropbox-cors-hack")
CONTENT_CONTENT_TYPES = ("application/octet-stream", "text/plain; charset=dropbox-cors-hack")


class ApiError(Exception):
    """An answer other than success: status, body (dict → JSON, str → text), headers."""

    def __init__(self, status, body, headers=None):
        super().__init__(status)
        self.status = status
        self.body = body
        self.headers = headers or {}


class DroppedByControl(ConnectionError):
    """A connection the tests asked to be cut without an answer."""


def bad_input(function, message):
    # The service answers malformed calls with 400 and a plain-text explanation.
    return ApiError(400, 'Error in call to API function "%s": %s' % (function, message))


def route_error(summary_parts, error):
    return ApiError(409, {"error_summary": "/".join(summary_parts) + "/..", "error": error})


def expired_token_error():
    return ApiError(401, {"error_summary": "expired_access_token/", "error": {".tag": "expired_access_token"}})


def oauth_error(error, description):
    return ApiError(400, {"error": error, "error_description": description})


def utc_text(seconds):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(seconds))


def stable_id(path_lower):
    digest = hashlib.sha1(path_lower.encode("utf-8")).digest()
    return "id:" + base64.urlsafe_b64encode(digest).decode("ascii").rstrip("=")[:22]


class ContentHasher:
    """The service's content_hash: SHA-256 over the SHA-256 of each 4 MiB block."""

    def __init__(self):
        self.outer = hashlib.sha256()
        self.block = hashlib.sha256()
        self.block_fill = 0
        self.total = 0

    def update(self, data):
        view = memoryview(data)
        while view:
            take = min(len(view), BLOCK - self.block_fill)
            self.block.update(view[:take])
            self.block_fill += take
            self.total += take
            view = view[take:]
            if self.block_fill == BLOCK:
                self.outer.update(self.block.digest())
                self.block = hashlib.sha256()
                self.block_fill = 0

    def copy(self):
        other = ContentHasher()
        other.outer, other.block = self.outer.copy(), self.block.copy()
        other.block_fill, other.total = self.block_fill, self.total
        return other

    def hexdigest(self):
        outer = self.outer.copy()
        if self.block_fill:
            outer.update(self.block.digest())
        return outer.hexdigest()


class Body:
    """A request body received into a file (content calls) or memory (everything else)."""

    def __init__(self, path=None, data=b"", length=0, sha256=None, content_hash=None):
        self.path = path
        self.data = data
        self.length = length
        self.sha256 = sha256
        self.content_hash = content_hash
        self.hashers = None  # the running hashes, for a body that starts a session

    def discard(self):
        if self.path and os.path.exists(self.path):
            os.unlink(self.path)
        self.path = None


class Session:
    def __init__(self, session_id, path):
        self.id = session_id
        self.path = path
        self.offset = 0
        self.closed = False
        self.sha256 = hashlib.sha256()
        self.content = ContentHasher()
        self.lock = threading.Lock()


class State:
    """Everything the server remembers; guarded by one lock, except file bytes."""

    def __init__(self, root):
        self.root = os.path.abspath(root)
        self.files_root = os.path.join(self.root, "files")
        self.sessions_root = os.path.join(self.root, "sessions")
        self.incoming_root = os.path.join(self.root, "incoming")
        for folder in (self.files_root, self.sessions_root, self.incoming_root):
            os.makedirs(folder, exist_ok=True)
        self.lock = threading.RLock()
        # Serialises changes to the stored tree so two uploads cannot race on one name.
        self.tree_lock = threading.RLock()
        self.page_size = None
        self.failures = []
        self.rate_limits = []
        self.single_upload_limit = DEFAULT_SINGLE_UPLOAD_LIMIT
        self.expires_in = DEFAULT_EXPIRES_IN
        self.delay_ms = 0
        self.deny_authorization = False
        self.redirect_uris = None  # the application's registered redirect URIs; None: any
        self.deleted = {}  # path_lower → path_display
        self.codes = {}  # code → {client_id, challenge, method, redirect_uri}
        self.access_tokens = {}  # token → {refresh_token, expires_at, revoked}
        self.refresh_tokens = {}  # token → {client_id, revoked}
        self.sessions = {}
        self.cursors = {}
        self.log = []
        self.hash_cache = {}  # disk path → (size, mtime_ns, sha256, content_hash)

    # --- failure injection -------------------------------------------------------------

    def take_injected(self, endpoint):
        """The failure or rate limit that answers this call in place of the real thing."""
        with self.lock:
            for rule in self.rate_limits:
                if rule["endpoint"] in (endpoint, "*") and rule["count"] > 0:
                    rule["count"] -= 1
                    retry_after = int(rule.get("retry_after", 1))
                    return ApiError(
                        429,
                        {
                            "error_summary": "too_many_requests/..",
                            "error": {"reason": {".tag": "too_many_requests"}, "retry_after": retry_after},
                        },
                        {"Retry-After": str(retry_after)},
                    )
            for rule in self.failures:
                if rule["endpoint"] not in (endpoint, "*") or rule["count"] <= 0:
                    continue
                if rule["after"] > 0:
                    rule["after"] -= 1
                    continue
                rule["count"] -= 1
                if rule.get("drop"):
                    return DroppedByControl("dropped as asked")
                body = rule.get("body")
                if body is None:
                    body = "Internal Server Error" if rule["status"] >= 500 else {"error_summary": "other/..", "error": {".tag": "other"}}
                return ApiError(int(rule["status"]), body, dict(rule.get("headers") or {}))
            self.rate_limits = [r for r in self.rate_limits if r["count"] > 0]
            self.failures = [r for r in self.failures if r["count"] > 0]
        return None

    # --- tokens ------------------------------------------------------------------------

    def mint_access_token(self, refresh_token):
        token = "sl." + secrets.token_urlsafe(32)
        with self.lock:
            self.access_tokens[token] = {
                "refresh_token": refresh_token,
                "expires_at": time.time() + self.expires_in,
                "revoked": False,
            }
        return token

    def check_access_token(self, token):
        with self.lock:
            record = self.access_tokens.get(token)
            if record is None or record["revoked"] or time.time() >= record["expires_at"]:
                raise expired_token_error()
            return record

    # --- paths -------------------------------------------------------------------------

    def split(self, function, path, allow_root):
        """The components of an API path; raises the service's errors for bad ones."""
        if not isinstance(path, str):
            raise bad_input(function, "request body: path: expected a string")
        if path == "":
            if allow_root:
                return []
            raise route_error(["path", "malformed_path"], {".tag": "path", "path": {".tag": "malformed_path"}})
        if path == "/" and allow_root:
            raise bad_input(function, 'request body: path: Give the root folder as an empty string rather than as "/".')
        if not path.startswith("/"):
            raise bad_input(function, "request body: path: '%s' did not match pattern '(/(.|[\\r\\n])*)?'" % path)
        parts = path[1:].split("/")
        if any(p in ("", ".", "..") or "\0" in p for p in parts):
            raise route_error(["path", "malformed_path"], {".tag": "path", "path": {".tag": "malformed_path"}})
        return parts

    def resolve(self, parts):
        """(disk path, display path) with every existing component matched without regard
        to case, the way the service treats names; missing components keep the given case."""
        disk = self.files_root
        display = []
        for index, part in enumerate(parts):
            match = None
            if os.path.isdir(disk):
                lower = part.lower()
                for name in os.listdir(disk):
                    if name.lower() == lower:
                        match = name
                        break
            name = match if match is not None else part
            disk = os.path.join(disk, name)
            display.append(name)
        return disk, "/" + "/".join(display) if display else ""

    def file_hashes(self, disk):
        stat = os.stat(disk)
        with self.lock:
            cached = self.hash_cache.get(disk)
            if cached and cached[0] == stat.st_size and cached[1] == stat.st_mtime_ns:
                return cached[2], cached[3]
        plain = hashlib.sha256()
        content = ContentHasher()
        with open(disk, "rb") as f:
            while True:
                data = f.read(CHUNK)
                if not data:
                    break
                plain.update(data)
                content.update(data)
        result = (plain.hexdigest(), content.hexdigest())
        with self.lock:
            self.hash_cache[disk] = (stat.st_size, stat.st_mtime_ns, result[0], result[1])
        return result

    def remember_hashes(self, disk, sha256, content_hash):
        stat = os.stat(disk)
        with self.lock:
            self.hash_cache[disk] = (stat.st_size, stat.st_mtime_ns, sha256, content_hash)

    def folder_metadata(self, display, tagged=True):
        meta = {
            "name": display.rsplit("/", 1)[-1],
            "path_lower": display.lower(),
            "path_display": display,
            "id": stable_id(display.lower()),
        }
        return {".tag": "folder", **meta} if tagged else meta

    def file_metadata(self, disk, display):
        stat = os.stat(disk)
        _, content_hash = self.file_hashes(disk)
        return {
            ".tag": "file",
            "name": display.rsplit("/", 1)[-1],
            "id": stable_id(display.lower()),
            "client_modified": utc_text(stat.st_mtime),
            "server_modified": utc_text(stat.st_mtime),
            "rev": "%016x" % (stat.st_mtime_ns // 1000),
            "size": stat.st_size,
            "path_lower": display.lower(),
            "path_display": display,
            "is_downloadable": True,
            "content_hash": content_hash,
        }

    def metadata(self, disk, display):
        if os.path.isdir(disk):
            return self.folder_metadata(display)
        return self.file_metadata(disk, display)

    def mark_deleted(self, path):
        parts = [p for p in path.split("/") if p]
        disk, display = self.resolve(parts)
        with self.tree_lock:
            if os.path.isdir(disk):
                shutil.rmtree(disk)
            elif os.path.exists(disk):
                os.unlink(disk)
        with self.lock:
            self.deleted[display.lower()] = display

    def undelete(self, display):
        with self.lock:
            self.deleted.pop(display.lower(), None)

    def listing(self, disk, display, recursive, include_deleted):
        entries = []
        if recursive and display:
            entries.append(self.folder_metadata(display))

        def walk(folder_disk, folder_display):
            for name in sorted(os.listdir(folder_disk), key=lambda n: n.lower()):
                child_disk = os.path.join(folder_disk, name)
                child_display = folder_display + "/" + name
                entries.append(self.metadata(child_disk, child_display))
                if recursive and os.path.isdir(child_disk):
                    walk(child_disk, child_display)

        walk(disk, display)
        if include_deleted:
            prefix = display.lower() + "/"
            with self.lock:
                deleted = sorted(self.deleted.values(), key=str.lower)
            for path in deleted:
                lower = path.lower()
                if not lower.startswith(prefix):
                    continue
                if not recursive and "/" in lower[len(prefix):]:
                    continue
                entries.append({".tag": "deleted", "name": path.rsplit("/", 1)[-1], "path_lower": lower, "path_display": path})
        return entries


def entry_signature(entry):
    return (entry[".tag"], entry.get("size"), entry.get("content_hash"))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "StandIn/1.0"
    timeout = 120

    @property
    def state(self):
        return self.server.state

    def log_message(self, format, *args):
        if self.server.verbose:
            sys.stderr.write("standin: %s\n" % (format % args))

    # --- plumbing ----------------------------------------------------------------------

    def do_GET(self):
        self.dispatch()

    def do_POST(self):
        self.dispatch()

    def do_PUT(self):
        self.dispatch()

    def do_DELETE(self):
        self.dispatch()

    def read_body_chunks(self):
        """Yields the request body as it arrives: Content-Length bytes exactly, or the
        chunks of a chunked transfer encoding."""
        self.body_started = True
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            while True:
                line = self.rfile.readline(1024)
                if not line:
                    raise ConnectionError("body ended early")
                size = int(line.split(b";", 1)[0].strip() or b"0", 16)
                if size == 0:
                    while True:  # trailers up to the empty line
                        trailer = self.rfile.readline(8192)
                        if trailer in (b"\r\n", b"\n", b""):
                            self.body_done = True
                            return
                remaining = size
                while remaining:
                    data = self.rfile.read(min(remaining, CHUNK))
                    if not data:
                        raise ConnectionError("body ended early")
                    remaining -= len(data)
                    yield data
                self.rfile.readline(8)
        else:
            remaining = int(self.headers.get("Content-Length") or 0)
            while remaining > 0:
                data = self.rfile.read(min(remaining, CHUNK))
                if not data:
                    raise ConnectionError("body ended early")
                remaining -= len(data)
                yield data
            self.body_done = True

    def drain(self):
        """Reads and drops what is left of the body, so the answer can follow on a
        kept-alive connection; returns how many bytes that was."""
        if self.body_started:
            if not self.body_done:
                self.close_connection = True  # a half-read body cannot be resumed
            return 0
        return sum(len(data) for data in self.read_body_chunks())

    def receive_to_file(self, limit=None):
        """Streams the body to a file under incoming/, hashing it on the way. Past `limit`
        the rest is read and dropped, so the connection stays usable for the answer."""
        fd, path = tempfile.mkstemp(dir=self.state.incoming_root)
        plain = hashlib.sha256()
        content = ContentHasher()
        length = 0
        try:
            with os.fdopen(fd, "wb") as out:
                for data in self.read_body_chunks():
                    length += len(data)
                    if limit is not None and length > limit:
                        continue
                    out.write(data)
                    plain.update(data)
                    content.update(data)
        except BaseException:
            os.unlink(path)
            raise
        if limit is not None and length > limit:
            os.unlink(path)
            return Body(length=length)
        body = Body(path=path, length=length, sha256=plain.hexdigest(), content_hash=content.hexdigest())
        body.hashers = (plain, content)
        return body

    def receive_to_memory(self):
        parts = []
        length = 0
        for data in self.read_body_chunks():
            length += len(data)
            if length <= MAX_JSON_BODY:
                parts.append(data)
        return Body(data=b"".join(parts), length=length)

    def answer(self, status, body, headers=None):
        if body is None:
            payload, content_type = b"null", "application/json"
        elif isinstance(body, (dict, list)):
            payload, content_type = json.dumps(body).encode("utf-8"), "application/json"
        elif isinstance(body, bytes):
            payload, content_type = body, "application/octet-stream"
        else:
            payload, content_type = str(body).encode("utf-8"), "text/plain; charset=utf-8"
        headers = dict(headers or {})
        content_type = headers.pop("Content-Type", content_type)
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(payload)))
        for name, value in headers.items():
            self.send_header(name, value)
        if self.close_connection:
            self.send_header("Connection", "close")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(payload)
        return status

    def dispatch(self):
        url = urllib.parse.urlsplit(self.path)
        path = url.path
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        entry = {
            "method": self.command,
            "path": path,
            "query": query,
            "headers": {name: value for name, value in self.headers.items()},
            "body_length": 0,
        }
        body = None
        self.body_started = self.body_done = False
        try:
            if path.startswith("/_control"):
                self.control(path, query)
                return
            status = self.serve(path, query, entry)
        except ApiError as error:
            entry["body_length"] += self.drain()
            status = self.answer(error.status, error.body, error.headers)
        except (ConnectionError, TimeoutError):
            # The client went away or stalled mid-request; nothing sensible to answer.
            self.close_connection = True
            status = 0
        except Exception as error:  # a fault of the stand-in itself: say so loudly
            sys.stderr.write("standin: internal error on %s: %r\n" % (path, error))
            self.close_connection = True
            status = self.answer(500, "stand-in fault: %r" % (error,))
        finally:
            body = entry.pop("_body", None)
            if body is not None:
                body.discard()
        entry["status"] = status
        with self.state.lock:
            self.state.log.append(entry)

    # --- the service -------------------------------------------------------------------

    CONTENT_ENDPOINTS = {
        "/2/files/upload",
        "/2/files/upload_session/start",
        "/2/files/upload_session/append",
        "/2/files/upload_session/append_v2",
        "/2/files/upload_session/finish",
    }
    RPC_ENDPOINTS = {
        "/2/files/list_folder",
        "/2/files/list_folder/continue",
        "/2/files/create_folder_v2",
        "/2/files/get_metadata",
        "/2/auth/token/revoke",
        "/2/users/get_current_account",
    }

    SESSION_CHUNK_ENDPOINTS = {
        "/2/files/upload_session/append",
        "/2/files/upload_session/append_v2",
        "/2/files/upload_session/finish",
    }

    def serve(self, path, query, entry):
        if path in self.CONTENT_ENDPOINTS:
            return self.serve_content(path, entry)
        state = self.state
        body = self.receive_to_memory()
        entry["_body"] = body
        entry["body_length"] = body.length

        if state.delay_ms:
            time.sleep(state.delay_ms / 1000.0)
        injected = state.take_injected(path)
        if path in self.RPC_ENDPOINTS:
            arg = self.api_argument(path, body, entry)
            if injected:
                raise injected
            record = self.authorise(path)
            return self.answer(200, self.call(path, arg, body, record))
        if path == "/oauth2/authorize" and self.command == "GET":
            if injected:
                raise injected
            return self.authorize(query)
        if path == "/oauth2/token" and self.command == "POST":
            if injected:
                # Logged all the same, so a test sees which grant met the failure.
                entry["form"] = dict(urllib.parse.parse_qsl(body.data.decode("utf-8", "replace"), keep_blank_values=True))
                raise injected
            return self.answer(200, self.token(query, body, entry))
        raise ApiError(404, "Unknown endpoint %s %s" % (self.command, path))

    def serve_content(self, path, entry):
        """Content calls carry everything but the bytes in their headers, so they are
        checked before the body is read; session chunks then go straight into the
        session's file, without a second copy."""
        state = self.state
        if state.delay_ms:
            time.sleep(state.delay_ms / 1000.0)
        injected = state.take_injected(path)
        arg = self.api_argument(path, None, entry)
        if injected:
            raise injected
        record = self.authorise(path)
        function = self.function_name(path)
        if path in self.SESSION_CHUNK_ENDPOINTS:
            arg = self.object_arg(function, arg)
            if path == "/2/files/upload_session/finish":
                return self.answer(200, self.session_finish(function, arg, entry))
            if path.endswith("append"):
                cursor, close = arg, False
            else:
                cursor, close = self.object_arg(function, arg.get("cursor"), "cursor"), bool(arg.get("close", False))
            return self.answer(200, self.session_append(function, cursor, close, entry))
        limit = state.single_upload_limit if path == "/2/files/upload" else None
        body = self.receive_to_file(limit)
        entry["_body"] = body
        entry["body_length"] = body.length
        return self.answer(200, self.call(path, arg, body, record))

    def function_name(self, path):
        return path[len("/2/"):]

    def api_argument(self, path, body, entry):
        function = self.function_name(path)
        if self.command != "POST":
            raise bad_input(function, "Expecting a POST request.")
        content_type = (self.headers.get("Content-Type") or "").strip()
        if path in self.CONTENT_ENDPOINTS:
            if content_type.lower() not in CONTENT_CONTENT_TYPES:
                raise bad_input(
                    function,
                    'Bad HTTP "Content-Type" header: "%s". Expecting one of "application/octet-stream", '
                    '"text/plain; charset=dropbox-cors-hack".' % content_type,
                )
            raw = self.headers.get("Dropbox-API-Arg")
            if raw is None:
                raw = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query).get("arg", [None])[0]
            if raw is None:
                raise bad_input(function, 'Must provide HTTP header "Dropbox-API-Arg" or URL parameter "arg".')
            # Headers arrive decoded as Latin-1, so any character past 0x7F was a raw
            # non-ASCII byte on the wire; the service wants those escaped as \uXXXX.
            if any(ord(c) > 0x7F for c in raw):
                raise bad_input(function, 'HTTP header "Dropbox-API-Arg": could not decode input as JSON')
            try:
                arg = json.loads(raw)
            except ValueError:
                raise bad_input(function, 'HTTP header "Dropbox-API-Arg": could not decode input as JSON')
            entry["json"] = arg
            return arg
        if body.length == 0 and not content_type:
            return None
        if content_type.lower().replace(" ", "") not in [t.replace(" ", "") for t in RPC_CONTENT_TYPES + ("application/json; charset=utf-8",)]:
            raise bad_input(
                function,
                'Bad HTTP "Content-Type" header: "%s". Expecting one of "application/json", '
                '"application/json; charset=utf-8", "text/plain; charset=dropbox-cors-hack".' % content_type,
            )
        try:
            arg = json.loads(body.data.decode("utf-8"))
        except ValueError:
            raise bad_input(function, "request body: could not decode input as JSON")
        entry["json"] = arg
        return arg

    def authorise(self, path):
        header = self.headers.get("Authorization")
        if not header:
            raise bad_input(self.function_name(path), 'Must provide HTTP header "Authorization" or URL parameter "authorization".')
        scheme, _, token = header.partition(" ")
        if scheme.lower() != "bearer" or not token.strip():
            raise bad_input(
                self.function_name(path),
                'Invalid authorization value in HTTP header "Authorization": "%s". Expecting "Bearer <oauth2-access-token>".' % header,
            )
        return self.state.check_access_token(token.strip())

    def call(self, path, arg, body, record):
        function = self.function_name(path)
        if path == "/2/files/list_folder":
            return self.list_folder(function, self.object_arg(function, arg))
        if path == "/2/files/list_folder/continue":
            return self.list_folder_continue(function, self.object_arg(function, arg))
        if path == "/2/files/create_folder_v2":
            return self.create_folder(function, self.object_arg(function, arg))
        if path == "/2/files/get_metadata":
            return self.get_metadata(function, self.object_arg(function, arg))
        if path == "/2/auth/token/revoke":
            self.revoke(record)
            return None
        if path == "/2/users/get_current_account":
            return {
                "account_id": ACCOUNT_ID,
                "name": {"given_name": "Test", "surname": "User", "familiar_name": "Test", "display_name": "Test User", "abbreviated_name": "TU"},
                "email": "test.user@example.com",
                "email_verified": True,
                "disabled": False,
                "country": "DE",
                "locale": "en",
                "account_type": {".tag": "basic"},
            }
        if path == "/2/files/upload":
            return self.upload(function, self.object_arg(function, arg), body)
        if path == "/2/files/upload_session/start":
            return self.session_start(function, arg if arg is not None else {}, body)
        raise ApiError(404, "Unknown endpoint")

    def object_arg(self, function, arg, field=None):
        if not isinstance(arg, dict):
            where = "request body" + (": " + field if field else "")
            raise bad_input(function, where + ": expected an object")
        return arg

    def required(self, function, arg, field, kind):
        if field not in arg:
            raise bad_input(function, 'request body: missing required field "%s"' % field)
        if not isinstance(arg[field], kind):
            raise bad_input(function, "request body: %s: wrong type" % field)
        return arg[field]

    # --- folders -----------------------------------------------------------------------

    def page(self, cursor_state):
        state = self.state
        limit = cursor_state.get("limit")
        size = state.page_size
        if limit:
            size = min(size, limit) if size else limit
        remaining = cursor_state["remaining"]
        if size:
            taken, cursor_state["remaining"] = remaining[:size], remaining[size:]
        else:
            taken, cursor_state["remaining"] = remaining, []
        cursor = "AAH" + secrets.token_urlsafe(24)
        with state.lock:
            state.cursors[cursor] = cursor_state
        return {"entries": taken, "cursor": cursor, "has_more": bool(cursor_state["remaining"])}

    def list_folder(self, function, arg):
        parts = self.state.split(function, self.required(function, arg, "path", str), allow_root=True)
        recursive = bool(arg.get("recursive", False))
        include_deleted = bool(arg.get("include_deleted", False))
        limit = arg.get("limit")
        if limit is not None and (not isinstance(limit, int) or not 1 <= limit <= 2000):
            raise bad_input(function, "request body: limit: value must be between 1 and 2000")
        with self.state.tree_lock:
            disk, display = self.state.resolve(parts)
            if not os.path.exists(disk):
                raise route_error(["path", "not_found"], {".tag": "path", "path": {".tag": "not_found"}})
            if not os.path.isdir(disk):
                raise route_error(["path", "not_folder"], {".tag": "path", "path": {".tag": "not_folder"}})
            entries = self.state.listing(disk, display, recursive, include_deleted)
        cursor_state = {
            "parts": parts,
            "recursive": recursive,
            "include_deleted": include_deleted,
            "limit": limit,
            "remaining": entries,
            "seen": {e["path_lower"]: entry_signature(e) for e in entries},
        }
        return self.page(cursor_state)

    def list_folder_continue(self, function, arg):
        cursor = self.required(function, arg, "cursor", str)
        with self.state.lock:
            previous = self.state.cursors.get(cursor)
        if previous is None:
            raise bad_input(function, 'request body: cursor: Invalid "cursor" parameter: %r' % cursor)
        cursor_state = dict(previous)
        if not cursor_state["remaining"]:
            # Past the last page a cursor reports what changed since the listing.
            with self.state.tree_lock:
                disk, display = self.state.resolve(cursor_state["parts"])
                if not os.path.isdir(disk):
                    raise route_error(["reset"], {".tag": "reset"})
                now = self.state.listing(disk, display, cursor_state["recursive"], False)
            seen = cursor_state["seen"]
            current = {e["path_lower"]: e for e in now}
            changes = [e for e in now if seen.get(e["path_lower"]) != entry_signature(e)]
            for lower in sorted(set(seen) - set(current)):
                if seen[lower][0] == "deleted":
                    continue
                name = lower.rsplit("/", 1)[-1]
                changes.append({".tag": "deleted", "name": name, "path_lower": lower, "path_display": lower})
            cursor_state["remaining"] = changes
            cursor_state["seen"] = {lower: entry_signature(e) for lower, e in current.items()}
        return self.page(cursor_state)

    def get_metadata(self, function, arg):
        parts = self.state.split(function, self.required(function, arg, "path", str), allow_root=False)
        disk, display = self.state.resolve(parts)
        if not os.path.exists(disk):
            with self.state.lock:
                gone = self.state.deleted.get(display.lower())
            if gone and arg.get("include_deleted"):
                return {".tag": "deleted", "name": gone.rsplit("/", 1)[-1], "path_lower": gone.lower(), "path_display": gone}
            raise route_error(["path", "not_found"], {".tag": "path", "path": {".tag": "not_found"}})
        return self.state.metadata(disk, display)

    def conflict_at(self, parts):
        """The write conflict for creating `parts`, if any: an ancestor that is a file, or
        the name itself taken (by a file or a folder)."""
        disk = self.state.files_root
        for index in range(len(parts)):
            disk, _ = self.state.resolve(parts[: index + 1])
            last = index == len(parts) - 1
            if os.path.isfile(disk):
                return "file" if last else "file_ancestor"
            if last and os.path.isdir(disk):
                return "folder"
        return None

    def renamed(self, parts, is_file):
        name = parts[-1]
        stem, dot, ext = name.rpartition(".") if is_file and "." in name[1:] else (name, "", "")
        for number in range(1, 10000):
            candidate = parts[:-1] + ["%s (%d)%s%s" % (stem, number, dot, ext)]
            if self.conflict_at(candidate) is None:
                return candidate
        raise route_error(["path", "conflict"], {".tag": "path", "path": {".tag": "conflict", "conflict": {".tag": "file"}}})

    def create_folder(self, function, arg):
        parts = self.state.split(function, self.required(function, arg, "path", str), allow_root=False)
        with self.state.tree_lock:
            conflict = self.conflict_at(parts)
            if conflict is not None:
                if conflict == "file_ancestor" or not arg.get("autorename", False):
                    raise route_error(
                        ["path", "conflict", conflict],
                        {".tag": "path", "path": {".tag": "conflict", "conflict": {".tag": conflict}}},
                    )
                parts = self.renamed(parts, is_file=False)
            disk, display = self.state.resolve(parts)
            os.makedirs(disk)
            self.state.undelete(display)
        return {"metadata": self.state.folder_metadata(display, tagged=False)}

    # --- uploads -----------------------------------------------------------------------

    def commit(self, function, commit, body_path, sha256, content_hash, error_shape):
        """Moves a received file into place under `commit` (path, mode, autorename,
        strict_conflict) and returns its metadata."""
        parts = self.state.split(function, self.required(function, commit, "path", str), allow_root=False)
        mode = commit.get("mode", "add")
        if isinstance(mode, dict):
            mode_tag, rev = mode.get(".tag"), mode.get("update")
        else:
            mode_tag, rev = mode, None
        if mode_tag not in ("add", "overwrite", "update"):
            raise bad_input(function, "request body: mode: unknown tag %r" % (mode_tag,))

        def conflict_error(kind):
            if error_shape == "upload":
                error = {".tag": "path", "reason": {".tag": "conflict", "conflict": {".tag": kind}}, "upload_session_id": "pid_upload_session:" + secrets.token_urlsafe(16)}
            else:
                error = {".tag": "path", "path": {".tag": "conflict", "conflict": {".tag": kind}}}
            return route_error(["path", "conflict", kind], error)

        with self.state.tree_lock:
            conflict = self.conflict_at(parts)
            if conflict == "file":
                disk, display = self.state.resolve(parts)
                existing = self.state.file_metadata(disk, display)
                same = existing["content_hash"] == content_hash
                if mode_tag == "overwrite" or (mode_tag == "update" and rev == existing["rev"]):
                    conflict = None
                elif same and mode_tag == "add" and not commit.get("strict_conflict", False):
                    return existing  # adding what is already there changes nothing
            if conflict is not None:
                if conflict == "file_ancestor" or not commit.get("autorename", False):
                    raise conflict_error(conflict)
                parts = self.renamed(parts, is_file=True)
            disk, display = self.state.resolve(parts)
            os.makedirs(os.path.dirname(disk), exist_ok=True)
            os.replace(body_path, disk)
            client_modified = commit.get("client_modified")
            if isinstance(client_modified, str):
                try:
                    stamp = calendar.timegm(time.strptime(client_modified, "%Y-%m-%dT%H:%M:%SZ"))
                    os.utime(disk, (stamp, stamp))
                except ValueError:
                    raise bad_input(function, "request body: client_modified: bad timestamp")
            self.state.remember_hashes(disk, sha256, content_hash)
            self.state.undelete(display)
            return self.state.file_metadata(disk, display)

    def upload(self, function, arg, body):
        if body.path is None:
            raise bad_input(function, "request body: the body is %d bytes, over the limit of %d for a single upload; use an upload session" % (body.length, self.state.single_upload_limit))
        metadata = self.commit(function, arg, body.path, body.sha256, body.content_hash, "upload")
        body.path = None
        return metadata

    def session_start(self, function, arg, body):
        if not isinstance(arg, dict):
            raise bad_input(function, "request body: expected an object")
        session_id = "pid_upload_session:" + secrets.token_urlsafe(24)
        session = Session(session_id, os.path.join(self.state.sessions_root, secrets.token_hex(16)))
        os.replace(body.path, session.path)
        body.path = None
        session.offset = body.length
        session.closed = bool(arg.get("close", False))
        session.sha256, session.content = body.hashers
        with self.state.lock:
            self.state.sessions[session_id] = session
        return {"session_id": session_id}

    def find_session(self, function, cursor, lookup_error):
        session_id = self.required(function, cursor, "session_id", str)
        offset = self.required(function, cursor, "offset", int)
        with self.state.lock:
            session = self.state.sessions.get(session_id)
        if session is None:
            raise lookup_error("not_found", {})
        return session, offset

    def receive_into_session(self, session, entry):
        """Appends the body to the session's file, hashing on the way. Returns an undo
        that puts the session back as it was (for a commit that then fails); a body cut
        short is undone here."""
        offset, sha256, content = session.offset, session.sha256.copy(), session.content.copy()

        def undo():
            with open(session.path, "r+b") as f:
                f.truncate(offset)
            session.offset, session.sha256, session.content = offset, sha256, content

        length = 0
        try:
            with open(session.path, "ab") as out:
                for data in self.read_body_chunks():
                    out.write(data)
                    session.sha256.update(data)
                    session.content.update(data)
                    length += len(data)
        except BaseException:
            undo()
            raise
        session.offset += length
        entry["body_length"] = length
        return undo

    def session_append(self, function, cursor, close, entry):
        def lookup_error(tag, extra):
            return route_error([tag], {".tag": tag, **extra})

        session, offset = self.find_session(function, cursor, lookup_error)
        with session.lock:
            if session.closed:
                raise lookup_error("closed", {})
            if offset != session.offset:
                raise lookup_error("incorrect_offset", {"correct_offset": session.offset})
            self.receive_into_session(session, entry)
            session.closed = close
        return None

    def session_finish(self, function, arg, entry):
        def lookup_error(tag, extra):
            return route_error(["lookup_failed", tag], {".tag": "lookup_failed", "lookup_failed": {".tag": tag, **extra}})

        cursor = self.object_arg(function, arg.get("cursor"), "cursor")
        commit = self.object_arg(function, arg.get("commit"), "commit")
        self.state.split(function, self.required(function, commit, "path", str), allow_root=False)
        session, offset = self.find_session(function, cursor, lookup_error)
        with session.lock:
            if offset != session.offset:
                raise lookup_error("incorrect_offset", {"correct_offset": session.offset})
            if session.closed and self.headers.get("Content-Length", "0") != "0":
                raise lookup_error("closed", {})
            undo = self.receive_into_session(session, entry)
            try:
                metadata = self.commit(function, commit, session.path, session.sha256.hexdigest(), session.content.hexdigest(), "finish")
            except ApiError:
                undo()  # the client may finish again, e.g. under another name
                raise
            with self.state.lock:
                self.state.sessions.pop(session.id, None)
        return metadata

    # --- authorisation -----------------------------------------------------------------

    def authorize(self, query):
        def refuse(message):
            return self.answer(400, "<html><body><h1>Bad request</h1><p>%s</p></body></html>" % html.escape(message), {"Content-Type": "text/html; charset=utf-8"})

        client_id = query.get("client_id")
        if not client_id:
            return refuse("Missing client_id.")
        if query.get("response_type") not in ("code", "token"):
            return refuse('Invalid response_type: expected "code".')
        challenge = query.get("code_challenge")
        method = query.get("code_challenge_method", "plain" if challenge else None)
        if challenge is not None:
            if method not in ("S256", "plain"):
                return refuse("Invalid code_challenge_method.")
            if not re.fullmatch(r"[A-Za-z0-9._~-]{43,128}", challenge):
                return refuse("Invalid code_challenge.")
        elif "code_challenge_method" in query:
            return refuse("code_challenge_method without code_challenge.")
        redirect_uri = query.get("redirect_uri")
        state_value = query.get("state")
        with self.state.lock:
            registered = self.state.redirect_uris
        if redirect_uri is not None and registered is not None and redirect_uri not in registered:
            # The service sends no one anywhere it was not told to: an error page, no redirect.
            return refuse(
                "Invalid redirect_uri: \"%s\". It must exactly match one of the redirect URIs "
                "you've pre-configured for your app (including the path)." % redirect_uri
            )

        if redirect_uri is not None and self.state.deny_authorization:
            params = {"error": "access_denied", "error_description": "The user chose not to give your app access to their Dropbox account."}
            if state_value is not None:
                params["state"] = state_value
            return self.answer(302, "", {"Location": self.with_query(redirect_uri, params)})

        code = secrets.token_urlsafe(32)
        with self.state.lock:
            self.state.codes[code] = {
                "client_id": client_id,
                "challenge": challenge,
                "method": method,
                "redirect_uri": redirect_uri,
                "offline": query.get("token_access_type") == "offline",
            }
        if redirect_uri is not None:
            params = {"code": code}
            if state_value is not None:
                params["state"] = state_value
            return self.answer(302, "", {"Location": self.with_query(redirect_uri, params)})
        page = (
            "<!DOCTYPE html><html><head><title>API Request Authorization</title></head><body>"
            "<p>Enter this code into the app to finish linking:</p>"
            '<code id="code">%s</code></body></html>' % html.escape(code)
        )
        return self.answer(200, page, {"Content-Type": "text/html; charset=utf-8"})

    @staticmethod
    def with_query(uri, params):
        parts = urllib.parse.urlsplit(uri)
        query = parts.query + ("&" if parts.query else "") + urllib.parse.urlencode(params)
        return urllib.parse.urlunsplit((parts.scheme, parts.netloc, parts.path, query, parts.fragment))

    def token(self, query, body, entry):
        content_type = (self.headers.get("Content-Type") or "").split(";")[0].strip().lower()
        form = dict(query)
        if body.length:
            if content_type != "application/x-www-form-urlencoded":
                raise oauth_error("invalid_request", "Content-Type must be application/x-www-form-urlencoded.")
            form.update(urllib.parse.parse_qsl(body.data.decode("utf-8", "replace"), keep_blank_values=True))
        entry["form"] = {k: v for k, v in form.items()}
        client_id = form.get("client_id")
        client_secret = form.get("client_secret")
        authorization = self.headers.get("Authorization", "")
        if authorization.lower().startswith("basic "):
            try:
                user, _, password = base64.b64decode(authorization[6:].strip()).decode("utf-8").partition(":")
            except ValueError:
                raise oauth_error("invalid_client", "Malformed Basic authorization.")
            client_id, client_secret = user, password
        if not client_id:
            raise oauth_error("invalid_request", "No client_id given.")

        grant_type = form.get("grant_type")
        if grant_type == "authorization_code":
            code = form.get("code")
            with self.state.lock:
                grant = self.state.codes.pop(code, None) if code else None
            if grant is None:
                raise oauth_error("invalid_grant", "code doesn't exist or has expired")
            if grant["client_id"] != client_id:
                raise oauth_error("invalid_grant", "code was granted to a different client")
            if grant["redirect_uri"] != form.get("redirect_uri"):
                raise oauth_error("invalid_grant", "redirect_uri mismatch")
            if grant["challenge"] is not None:
                verifier = form.get("code_verifier")
                if not verifier:
                    raise oauth_error("invalid_request", "No code_verifier given.")
                if not re.fullmatch(r"[A-Za-z0-9._~-]{43,128}", verifier):
                    raise oauth_error("invalid_grant", "invalid code verifier")
                if grant["method"] == "S256":
                    derived = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode("ascii")).digest()).decode("ascii").rstrip("=")
                else:
                    derived = verifier
                if derived != grant["challenge"]:
                    raise oauth_error("invalid_grant", "invalid code verifier")
            elif not client_secret:
                raise oauth_error("invalid_client", "No client_secret given.")
            refresh_token = secrets.token_urlsafe(48) if grant["offline"] else None
            if refresh_token:
                with self.state.lock:
                    self.state.refresh_tokens[refresh_token] = {"client_id": client_id, "revoked": False}
            answer = {
                "access_token": self.state.mint_access_token(refresh_token),
                "token_type": "bearer",
                "expires_in": self.state.expires_in,
                "scope": "files.metadata.read files.content.write files.content.read account_info.read",
                "account_id": ACCOUNT_ID,
                "uid": UID,
            }
            if refresh_token:
                answer["refresh_token"] = refresh_token
            return answer
        if grant_type == "refresh_token":
            refresh_token = form.get("refresh_token")
            with self.state.lock:
                record = self.state.refresh_tokens.get(refresh_token) if refresh_token else None
            if record is None or record["revoked"]:
                raise oauth_error("invalid_grant", "refresh token is invalid or revoked")
            if record["client_id"] != client_id:
                raise oauth_error("invalid_grant", "refresh token was granted to a different client")
            return {"access_token": self.state.mint_access_token(refresh_token), "token_type": "bearer", "expires_in": self.state.expires_in}
        raise oauth_error("unsupported_grant_type", "grant_type must be authorization_code or refresh_token")

    def revoke(self, record):
        # Revoking an access token also revokes its refresh token and every access token
        # granted from that refresh token.
        with self.state.lock:
            record["revoked"] = True
            refresh_token = record["refresh_token"]
            if refresh_token:
                if refresh_token in self.state.refresh_tokens:
                    self.state.refresh_tokens[refresh_token]["revoked"] = True
                for other in self.state.access_tokens.values():
                    if other["refresh_token"] == refresh_token:
                        other["revoked"] = True

    # --- control -----------------------------------------------------------------------

    def control(self, path, query):
        state = self.state
        body = self.receive_to_memory()
        if path == "/_control/log" and self.command == "GET":
            with state.lock:
                log = list(state.log)
            return self.answer(200, log)
        if path == "/_control/files" and self.command == "GET":
            files = {}
            with state.tree_lock:
                for folder, _, names in os.walk(state.files_root):
                    for name in names:
                        disk = os.path.join(folder, name)
                        remote = "/" + os.path.relpath(disk, state.files_root).replace(os.sep, "/")
                        sha256, _ = state.file_hashes(disk)
                        files[remote] = {"size": os.path.getsize(disk), "sha256": sha256}
            return self.answer(200, files)
        if path == "/_control" and self.command == "POST":
            try:
                request = json.loads(body.data.decode("utf-8") or "{}")
                if not isinstance(request, dict):
                    raise ValueError("expected an object")
                self.apply_control(request)
            except (ValueError, KeyError, TypeError) as error:
                return self.answer(400, {"error": "bad control request: %s" % error})
            return self.answer(200, {"ok": True})
        return self.answer(404, {"error": "unknown control endpoint"})

    def apply_control(self, request):
        state = self.state
        known = {
            "page_size", "fail", "rate_limit", "redirect", "expire_tokens", "single_upload_limit", "deleted",
            "delay_ms", "expires_in", "deny_authorization", "redirect_uris", "clear_log",
        }
        unknown = set(request) - known
        if unknown:
            raise ValueError("unknown keys %s" % sorted(unknown))
        with state.lock:
            if "page_size" in request:
                size = request["page_size"]
                state.page_size = int(size) if size else None
            for key, target in (("fail", state.failures), ("rate_limit", state.rate_limits), ("redirect", state.failures)):
                if key in request:
                    rules = request[key] if isinstance(request[key], list) else [request[key]]
                    for rule in rules:
                        rule = dict(rule)
                        rule["endpoint"] = str(rule["endpoint"])
                        rule["count"] = int(rule.get("count", 1))
                        rule["after"] = int(rule.get("after", 0))
                        if key == "fail":
                            rule["status"] = int(rule.get("status", 500))
                            rule["drop"] = bool(rule.get("drop", False))
                        elif key == "redirect":
                            # An answer that points elsewhere, the way a proxy or a
                            # moved service would.
                            rule["status"] = int(rule.get("status", 307))
                            if not 300 <= rule["status"] < 400:
                                raise ValueError("a redirect's status is 3xx")
                            rule["body"] = ""
                            rule["headers"] = {"Location": str(rule["location"])}
                        target.append(rule)
            if request.get("expire_tokens"):
                for record in state.access_tokens.values():
                    record["expires_at"] = 0
            if "single_upload_limit" in request:
                state.single_upload_limit = int(request["single_upload_limit"])
            if "delay_ms" in request:
                state.delay_ms = int(request["delay_ms"])
            if "expires_in" in request:
                state.expires_in = int(request["expires_in"])
            if "deny_authorization" in request:
                state.deny_authorization = bool(request["deny_authorization"])
            if "redirect_uris" in request:
                uris = request["redirect_uris"]
                if uris is not None and (not isinstance(uris, list) or not all(isinstance(u, str) for u in uris)):
                    raise ValueError("redirect_uris is a list of strings, or null for any")
                state.redirect_uris = None if uris is None else list(uris)
            if request.get("clear_log"):
                state.log.clear()
        for path in request.get("deleted", []):
            if not isinstance(path, str) or not path.startswith("/"):
                raise ValueError("deleted paths start with /")
            state.mark_deleted(path)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64


def main():
    parser = argparse.ArgumentParser(description="Local stand-in for the Dropbox HTTP API v2.")
    parser.add_argument("--root", required=True, help="folder for stored files and sessions")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--verbose", action="store_true", help="log each request to stderr")
    args = parser.parse_args()

    server = Server(("127.0.0.1", args.port), Handler)
    server.state = State(args.root)
    server.verbose = args.verbose
    print("READY %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
