#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A desktop companion stand-in that drives the sync server, independently of Murmo's code.

    companion.py HOST PORT < plan.json > results.json

plan.json is a list of steps; each step gives one result object, in order:
  {"op": "request", "method": "GET", "path": "/connect", "user": "Mac", "password": "...",
   "body": "text" (UTF-8), "session": "name", "save": "FILE", "xml": true,
   "repeat_while": 202, "max_repeats": 200}
      An HTTP request through requests with HTTPDigestAuth (no "user": no credentials).
      Steps that name the same "session" share one requests.Session (and its connections
      and digest state). "repeat_while" repeats the request while that status comes back.
      "save" writes the body to FILE; "xml" parses the body as the recording list.
  {"op": "raw", "data": "text", "data_hex": "...", "chunks": [...], "pause": s, "read_timeout": s}
      Sends bytes on a fresh TCP connection (all at once, or chunk by chunk with pauses),
      then reads until the server closes or read_timeout passes.
  {"op": "digest", "method": "GET", "path": "/connect", "user": ..., "password": ...,
   "nonce": "..." or null (take the last challenge's), "nc": "00000001", "cnonce": "...",
   "qop_quoted": true, "body": text or "body_hex": hex}
      One request with a hand-made Authorization header on a fresh connection.
  {"op": "challenge", "path": "/connect"}: a request without credentials; remembers the nonce.
  {"op": "hold", "id": "flood", "count": n, "data": "text", "digest_path": "/download?...", "user": ...,
   "password": ..., "rcvbuf": bytes, "source": "127.0.0.2", "churn": true}
      Opens n connections and keeps them open across steps, each sending "data" (or, with
      "digest_path", a GET of that path with digest credentials under the last challenge's
      nonce and growing counts) and then nothing more, from the "source" address when
      given. With "churn", a thread replaces each connection the server closes at once,
      as a persistent attacker would, until "release". Result: {"opened", "failed"}.
  {"op": "held", "id": "flood", "read_timeout": s}
      Reads what the server sent on each held connection until it closes or the time is
      up. Result: {"closed": how many the server closed, "statuses": [first status or 0]}.
  {"op": "release", "id": "flood"}: closes the held connections. Result: {"replaced": n}
      (connections the churn replaced).
  {"op": "sleep", "seconds": x}
Result: {"status", "reason", "version", "headers": [[name, value], ...], "body": text,
         "body_len", "closed", "records": [...] (for xml), "repeats"}.
"""
import base64
import hashlib
import json
import re
import resource
import select
import socket
import sys
import threading
import time
import xml.etree.ElementTree as ET

import requests
from requests.auth import HTTPDigestAuth

HOST = sys.argv[1]
PORT = int(sys.argv[2])
BASE = "http://%s:%d" % (HOST, PORT)
sessions = {}
last_nonce = [None]


def parse_records(body):
    root = ET.fromstring(body)
    records = []
    for rec in root:
        item = {"tag": rec.tag}
        for child in rec:
            item[child.tag] = child.text if child.text is not None else ""
        records.append(item)
    return {"root": root.tag, "records": records}


def response_result(status, reason, version, headers, body, closed=None):
    result = {"status": status, "reason": reason, "version": version, "headers": headers,
              "body_len": len(body), "closed": closed}
    try:
        result["body"] = body.decode("utf-8")
    except UnicodeDecodeError:
        result["body_b64"] = base64.b64encode(body).decode()
    return result


def do_request(step):
    name = step.get("session")
    session = sessions.setdefault(name, requests.Session()) if name else requests.Session()
    auth = HTTPDigestAuth(step["user"], step["password"]) if "user" in step else None
    if name and auth is not None:
        # One digest state per session, as a companion keeps one.
        key = ("auth", step["user"])
        auth = sessions.setdefault((name, key), auth)
    body = step.get("body")
    data = body.encode("utf-8") if body is not None else None
    repeats = 0
    while True:
        r = session.request(step.get("method", "GET"), BASE + step["path"], data=data, auth=auth, timeout=30)
        content = r.content
        if step.get("repeat_while") is None or r.status_code != step["repeat_while"] \
                or repeats >= step.get("max_repeats", 200):
            break
        repeats += 1
        time.sleep(step.get("repeat_pause", 0.02))
    raw = r.raw._original_response
    result = response_result(r.status_code, r.reason, raw.version, raw.getheaders(), content)
    result["repeats"] = repeats
    result["auth_rounds"] = len(r.history)
    if step.get("save"):
        with open(step["save"], "wb") as f:
            f.write(content)
    if step.get("xml"):
        result.update(parse_records(content))
    return result


def read_response(sock, timeout):
    sock.settimeout(timeout)
    data = bytearray()
    closed = False
    try:
        while True:
            chunk = sock.recv(1 << 20)
            if not chunk:
                closed = True
                break
            data += chunk
    except socket.timeout:
        pass
    except ConnectionResetError:
        closed = True
    return bytes(data), closed


def split_responses(data):
    """Splits raw bytes into responses by their Content-Length."""
    out = []
    while data:
        head_end = data.find(b"\r\n\r\n")
        if head_end < 0:
            out.append({"incomplete": data.decode("latin-1")})
            break
        head = data[:head_end].decode("latin-1").split("\r\n")
        status_line = head[0]
        headers = [h.split(": ", 1) for h in head[1:]]
        length = 0
        for k, v in headers:
            if k.lower() == "content-length":
                length = int(v)
        body = data[head_end + 4: head_end + 4 + length]
        m = re.match(r"HTTP/(\d)\.(\d) (\d{3}) (.*)", status_line)
        out.append({"status_line": status_line, "status": int(m.group(3)), "reason": m.group(4),
                    "version": int(m.group(1)) * 10 + int(m.group(2)), "headers": headers,
                    "body": body.decode("utf-8", "replace"), "body_len": len(body),
                    "body_sha256": hashlib.sha256(body).hexdigest()})
        data = data[head_end + 4 + length:]
    return out


def do_raw(step):
    sock = socket.create_connection((HOST, PORT), timeout=10)
    chunks = step.get("chunks")
    if chunks is None:
        if "data_hex" in step:
            chunks = [bytes.fromhex(step["data_hex"])]
        else:
            chunks = [step.get("data", "").encode("utf-8")]
    else:
        chunks = [c.encode("utf-8") for c in chunks]
    sent_all = True
    try:
        for i, chunk in enumerate(chunks):
            sock.sendall(chunk)
            if i + 1 < len(chunks):
                time.sleep(step.get("pause", 0))
    except (BrokenPipeError, ConnectionResetError):
        sent_all = False
    if step.get("half_close"):
        sock.shutdown(socket.SHUT_WR)
    started = time.monotonic()
    data, closed = read_response(sock, step.get("read_timeout", 5))
    elapsed = time.monotonic() - started
    sock.close()
    return {"raw": data.decode("latin-1"), "responses": split_responses(data), "closed": closed,
            "sent_all": sent_all, "elapsed": elapsed}


def md5(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def do_challenge(step):
    r = requests.get(BASE + step.get("path", "/connect"), timeout=10)
    m = re.search(r'nonce="([^"]+)"', r.headers.get("WWW-Authenticate", ""))
    last_nonce[0] = m.group(1) if m else None
    result = response_result(r.status_code, r.reason, r.raw._original_response.version,
                             r.raw._original_response.getheaders(), r.content)
    result["nonce"] = last_nonce[0]
    return result


def do_digest(step):
    method = step.get("method", "GET")
    path = step["path"]
    nonce = step.get("nonce") or last_nonce[0]
    nc = step.get("nc", "00000001")
    cnonce = step.get("cnonce", "0a4f113b")
    realm = step.get("realm", "Default Realm")
    ha1 = md5("%s:%s:%s" % (step["user"], realm, step["password"]))
    # The digest may be signed for another target than the one requested (a replay).
    uri = step.get("uri", path)
    ha2 = md5("%s:%s" % (method, uri))
    response = step.get("response") or md5("%s:%s:%s:%s:auth:%s" % (ha1, nonce, nc, cnonce, ha2))
    qop = 'qop="auth"' if step.get("qop_quoted", True) else "qop=auth"
    header = ('Digest username="%s", realm="%s", nonce="%s", uri="%s", %s, nc=%s, cnonce="%s", '
              'response="%s"' % (step["user"], realm, nonce, uri, qop, nc, cnonce, response))
    body = bytes.fromhex(step["body_hex"]) if "body_hex" in step else step.get("body", "").encode("utf-8")
    request = ("%s %s HTTP/1.1\r\nHost: %s:%d\r\nAuthorization: %s\r\nContent-Length: %d\r\n"
               "Connection: close\r\n\r\n" % (method, path, HOST, PORT, header, len(body))).encode("utf-8") + body
    sock = socket.create_connection((HOST, PORT), timeout=10)
    sock.sendall(request)
    data, closed = read_response(sock, 10)
    sock.close()
    responses = split_responses(data)
    result = responses[0] if responses else {"status": 0}
    result["nonce"] = nonce
    return result


held = {}
held_nc = [0]
churners = {}


def churn(step, stop, counter):
    while not stop.is_set():
        sockets = held.get(step["id"], [])
        try:
            readable, _, _ = select.select(sockets, [], [], 0.05)
        except (OSError, ValueError):
            continue
        for sock in readable:
            try:
                gone = sock.recv(65536) == b""
            except OSError:
                gone = True
            if gone and sock in sockets:
                sockets.remove(sock)
                sock.close()
                fresh = open_held(step)
                if fresh:
                    sockets.append(fresh)
                counter[0] += 1


def open_held(step):
    try:
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if step.get("source"):
            sock.bind((step["source"], 0))
        sock.settimeout(10)
        sock.connect((HOST, PORT))
        if step.get("data"):
            sock.sendall(step["data"].encode("utf-8"))
        return sock
    except OSError:
        return None


def do_hold(step):
    sockets = held.setdefault(step["id"], [])
    opened = failed = 0
    if step.get("churn"):
        for _ in range(step["count"]):
            sock = open_held(step)
            if sock:
                sockets.append(sock)
                opened += 1
            else:
                failed += 1
        stop = threading.Event()
        counter = [0]
        thread = threading.Thread(target=churn, args=(step, stop, counter), daemon=True)
        thread.start()
        churners[step["id"]] = (stop, thread, counter)
        return {"opened": opened, "failed": failed}
    for _ in range(step["count"]):
        try:
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            if step.get("source"):
                sock.bind((step["source"], 0))
            if step.get("rcvbuf"):
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, step["rcvbuf"])
            sock.settimeout(10)
            sock.connect((HOST, PORT))
            if "digest_path" in step:
                held_nc[0] += 1
                nc = "%08x" % held_nc[0]
                path = step["digest_path"]
                ha1 = md5("%s:Default Realm:%s" % (step["user"], step["password"]))
                ha2 = md5("GET:%s" % path)
                nonce = last_nonce[0]
                response = md5("%s:%s:%s:c0ffee:auth:%s" % (ha1, nonce, nc, ha2))
                header = ('Digest username="%s", realm="Default Realm", nonce="%s", uri="%s", qop=auth, '
                          'nc=%s, cnonce="c0ffee", response="%s"' % (step["user"], nonce, path, nc, response))
                sock.sendall(("GET %s HTTP/1.1\r\nHost: %s\r\nAuthorization: %s\r\n\r\n"
                              % (path, HOST, header)).encode("utf-8"))
            elif step.get("data"):
                sock.sendall(step["data"].encode("utf-8"))
            sockets.append(sock)
            opened += 1
        except OSError:
            failed += 1
    return {"opened": opened, "failed": failed}


def do_held(step):
    deadline = time.monotonic() + step.get("read_timeout", 5)
    sockets = held.get(step["id"], [])
    data = {sock: bytearray() for sock in sockets}
    waiting = set(sockets)
    gone = set()
    while waiting:
        left = deadline - time.monotonic()
        if left <= 0:
            break
        readable, _, _ = select.select(list(waiting), [], [], left)
        for sock in readable:
            try:
                chunk = sock.recv(65536)
            except OSError:
                chunk = b""
            if not chunk:
                gone.add(sock)
                waiting.discard(sock)
                continue
            data[sock] += chunk
            if step.get("head_only") and b"\r\n\r\n" in data[sock]:
                waiting.discard(sock)
    statuses = []
    for sock in sockets:
        m = re.match(rb"HTTP/\d\.\d (\d{3})", bytes(data[sock]))
        statuses.append(int(m.group(1)) if m else 0)
    return {"closed": len(gone), "statuses": statuses}


def do_release(step):
    replaced = 0
    if step["id"] in churners:
        stop, thread, counter = churners.pop(step["id"])
        stop.set()
        thread.join()
        replaced = counter[0]
    for sock in held.pop(step["id"], []):
        sock.close()
    return {"replaced": replaced}


def lift_descriptor_limit():
    """Undoes a lowered open-file limit inherited from the test that started us: the
    server under test is the one meant to run short of descriptors, not its peer."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = 4096 if hard == resource.RLIM_INFINITY else min(hard, 4096)
    if soft != resource.RLIM_INFINITY and soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))


def main():
    lift_descriptor_limit()
    plan = json.load(sys.stdin)
    results = []
    ops = {"request": do_request, "raw": do_raw, "digest": do_digest, "challenge": do_challenge,
           "hold": do_hold, "held": do_held, "release": do_release}
    for step in plan:
        if step["op"] == "sleep":
            time.sleep(step["seconds"])
            results.append({})
            continue
        try:
            results.append(ops[step["op"]](step))
        except Exception as e:  # reported to the test, which names the step
            results.append({"error": "%s: %s" % (type(e).__name__, e)})
    json.dump(results, sys.stdout)


if __name__ == "__main__":
    main()
