#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Reads an Internet message (a file named on the command line, or standard input) with
Python's email package and prints what a mail program would see, as JSON: the headers
(decoded), the sender and recipients, the plain-text body, the attachments (base64 of
their bytes), every defect the parser noticed and the longest line."""

import base64
import email
import email.policy
import json
import sys


def mailboxes(header):
    if header is None:
        return []
    return [{"name": a.display_name, "address": a.addr_spec} for a in header.addresses]


def main():
    raw = open(sys.argv[1], "rb").read() if len(sys.argv) > 1 else sys.stdin.buffer.read()
    message = email.message_from_bytes(raw, policy=email.policy.default)
    defects = []
    for part in message.walk():
        defects += [type(d).__name__ + ": " + str(d) for d in part.defects]
        for name, value in part.items():
            defects += [type(d).__name__ + ": " + str(d) for d in getattr(value, "defects", ())]

    body = message.get_body(preferencelist=("plain",))
    attachments = []
    for part in message.iter_attachments():
        attachments.append({
            "filename": part.get_filename(),
            "content_type": part.get_content_type(),
            "disposition": part.get_content_disposition(),
            "transfer_encoding": part.get("Content-Transfer-Encoding", ""),
            "data": base64.b64encode(part.get_payload(decode=True) or b"").decode(),
        })
    lines = raw.split(b"\r\n")
    result = {
        "headers": [[name, str(value)] for name, value in message.items()],
        "subject": message.get("Subject"),
        "from": mailboxes(message.get("From")),
        "to": mailboxes(message.get("To")),
        "content_type": message.get_content_type(),
        "body": body.get_content() if body is not None else None,
        "body_charset": body.get_content_charset() if body is not None else None,
        "attachments": attachments,
        "defects": defects,
        "max_line_length": max(len(line) for line in lines),
        "bare_line_feeds": raw.replace(b"\r\n", b"").count(b"\n"),
    }
    json.dump(result, sys.stdout)


if __name__ == "__main__":
    main()
