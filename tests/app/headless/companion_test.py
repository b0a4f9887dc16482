#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""`murmo companion` against a real `murmo serve` on loopback: the server on a terminal of
its own, asking there whether a companion may connect, and the companion finding it
through Avahi, listing, fetching (resuming a cut-off transfer), renaming, annotating,
deleting and restoring, and explaining the answers it cannot get past."""
import json
import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from murmo_cli import MURMO, SmallDisk, Terminal, environment, make_library, run, temporary_folder  # noqa: E402

# The password every server and companion start with, as curl is given it.
DEFAULT_PASSWORD = "A7CB9D9DFDDD9DA2E71186082BDB1027"


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def curl(port, user, path):
    out = subprocess.run(["curl", "-s", "--max-time", "20", "--digest", "-u", "%s:%s" % (user, DEFAULT_PASSWORD),
                          "-o", "/dev/null", "-w", "%{http_code}", "http://127.0.0.1:%d%s" % (port, path)],
                         capture_output=True, text=True).stdout
    return int(out or 0)


def discover(port, env):
    """The service on `port` as `companion discover --json` reports it."""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        result = run(["companion", "discover", "--json", "--wait", "3"], env)
        check(result.returncode == 0, result.stderr)
        if result.stdout.startswith("["):
            for service in json.loads(result.stdout):
                if service["port"] == port:
                    return service
    raise AssertionError("the server on port %d was not discovered" % port)


def main():
    with temporary_folder() as server_home, temporary_folder() as client_home, temporary_folder() as work:
        contents = make_library(server_home, [("Interview", 3_000_000), ("Memo", 1000)], [("Old", 500)])
        serve = Terminal([MURMO, "--home", server_home, "serve", "--port", "0"], environment())
        port = int(serve.read_until(r"on port (\d+)\n").group(1))
        # One server to a library: a second one leaves it, saying who has it.
        second = run(["--home", server_home, "serve", "--port", "0"], environment())
        check(second.returncode == 1 and "murmo: process %d is serving this library already" % serve.pid
              in second.stderr, second.stderr)
        env = environment(client_home)
        direct = ["companion", "--host", "127.0.0.1", "--port", str(port), "--user", "Desk"]
        server_name = "127.0.0.1"

        if os.environ.get("MURMO_HAVE_AVAHI") == "1":
            service = discover(port, env)
            check(service["address"] == "127.0.0.1" and service["version"] == "1.1.0" and service["device"],
                  "discovered: %r" % service)
            # Found by its DNS-SD name alone, without an address.
            server_name = service["name"]
            first = ["companion", "--server", server_name, "--user", "Desk", "list"]
        else:
            print("no Avahi daemon (scripts/with-services starts one): discovery is not tested")
            first = direct + ["list"]

        # The first connection raises the question on the server's terminal; the
        # companion waits (202) and says so until the answer comes.
        waiting = subprocess.Popen([MURMO] + first, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True)
        serve.read_until("Allow “Desk” to connect\\? \\[y/N\\] ")
        time.sleep(1.5)
        # Another computer asking meanwhile waits too, and the answer about Desk does not
        # let it in.
        check(curl(port, "Intruder", "/connect") == 202, "Intruder asks")
        serve.type("y\n")
        answered = curl(port, "Intruder", "/connect")
        # Still waiting (202), or turned away because Desk got in first (409): not in.
        check(answered in (202, 409), "Desk’s Allow is not Intruder’s: %d\n%s" % (answered, serve.screen))
        out, err = waiting.communicate(timeout=60)
        check(waiting.returncode == 0, err)
        check(err.startswith("Waiting for “%s” to allow this computer: tap Allow there" % server_name), err)
        lines = out.splitlines()
        check(len(lines) == 2 and lines[0].endswith("  Interview") and lines[1].endswith("  Memo"), out)
        serve.read_until("allowed “Desk”\n")
        serve.read_until("connected “Desk”\n")
        serve.read_until("disconnected “Desk”\n")
        # Had Intruder asked only after Desk was in, it is asked about now: no.
        time.sleep(0.5)
        if "Allow “Intruder”" in serve.screen:
            serve.type("n\n")
            serve.read_until("refused “Intruder”\n")
            check(curl(port, "Intruder", "/connect") == 403, "Intruder is refused")

        # Allowed once, the companion is not asked about again while the server runs.
        target = os.path.join(work, "interview.aiff")
        for case, part in (("nothing yet", None), ("a cut-off transfer", contents["Interview"][:1_000_000]),
                           ("more than the file", contents["Interview"] + b"x")):
            if part is not None:
                with open(target + ".part", "wb") as f:
                    f.write(part)
            got = run(direct + ["get", "Interview", "-o", target], env)
            check(got.returncode == 0, "%s: %s" % (case, got.stderr))
            with open(target, "rb") as f:
                check(f.read() == contents["Interview"], "%s: the fetched file differs" % case)
            check(not os.path.exists(target + ".part"), case)
            if part is not None and len(part) < len(contents["Interview"]):
                check("Resuming “Interview” at byte 1000000 of 3000000." in got.stdout, got.stdout)
                serve.read_until("sending “Interview” to “Desk” from byte 1000000\n")
            os.remove(target)
        check("Allow “Desk”" not in serve.screen.split("allowed “Desk”")[1], "asked again:\n" + serve.screen)

        # A disk that fills up: the companion says so and fails, never reports a fetch.
        with SmallDisk(512) as disk:
            if disk:
                full = run(direct + ["get", "Interview", "-o", os.path.join(disk, "interview.aiff")], env)
                check(full.returncode == 1 and "murmo: cannot write %s/interview.aiff.part: No space left on device"
                      % disk in full.stderr, full.stdout + full.stderr)
                check(not os.path.exists(os.path.join(disk, "interview.aiff")), "nothing under the final name")
            else:
                print("cannot mount a tmpfs here: the full disk is not tested")

        # The fetched name defaults to the recording's, in the current folder.
        got = run(direct + ["get", "Memo"], env, cwd=work)
        check(got.returncode == 0, got.stderr)
        with open(os.path.join(work, "Memo.aiff"), "rb") as f:
            check(f.read() == contents["Memo"], "Memo.aiff differs")

        steps = [
            (["rename", "Memo", "Memo 2"], "Renamed “Memo” to “Memo 2”."),
            (["notes", "Memo 2", "call back"], "Set the notes of “Memo 2”."),
            (["delete", "Memo 2"], "Moved “Memo 2” to the Deleted area."),
            (["undelete", "Memo 2"], "Restored “Memo 2”."),
            (["delete", "--deleted", "Old"], "Removed “Old” for good."),
        ]
        for arguments, said in steps:
            result = run(direct + arguments, env)
            check(result.returncode == 0 and result.stdout.strip() == said, "%r: %r %r" % (arguments, result.stdout,
                                                                                           result.stderr))
        listed = json.loads(run(direct + ["list", "--json"], env).stdout)
        check([(r["name"], r["notes"]) for r in listed] == [("Memo 2", "call back"), ("Interview", "")],
              "listed: %r" % listed)
        check(json.loads(run(direct + ["list", "--deleted", "--json"], env).stdout) == [], "Old is gone")
        check(not os.path.exists(os.path.join(server_home, "Documents", "Deleted", "Old.aiff")), "Old's file")
        missing = run(direct + ["get", "Nothing"], env)
        check(missing.returncode == 1 and "has no recording named “Nothing”" in missing.stderr, missing.stderr)

        # 401: a wrong password.
        wrong = os.path.join(work, "password")
        with open(wrong, "w") as f:
            f.write("not it\n")
        result = run(direct + ["--password-file", wrong, "list"], env)
        check(result.returncode == 1 and result.stderr.startswith(
            "murmo: Wrong password: “127.0.0.1” did not accept the sync password"), result.stderr)

        # 409: another computer holds the connection.
        check(curl(port, "Holder", "/connect") == 202, "Holder asks")
        serve.read_until("Allow “Holder” to connect\\? \\[y/N\\] ")
        serve.type("y\n")
        serve.read_until("allowed “Holder”\n")
        check(curl(port, "Holder", "/connect") == 200, "Holder is let in")
        result = run(direct + ["list"], env)
        check(result.returncode == 1 and result.stderr.strip()
              == "murmo: “127.0.0.1” is busy with another computer; try again once it has finished.", result.stderr)
        check(curl(port, "Holder", "/disconnect") == 200, "Holder leaves")

        # 403: the person at the server says no.
        refused = subprocess.Popen([MURMO] + direct[:-1] + ["Stranger", "list"], env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        serve.read_until("Allow “Stranger” to connect\\? \\[y/N\\] ")
        serve.type("n\n")
        out, err = refused.communicate(timeout=60)
        check(refused.returncode == 1 and err.strip() == "murmo: “127.0.0.1” refused this computer.", err)
        serve.read_until("refused “Stranger”\n")

        # SIGTERM: the server stops cleanly and the library keeps every change.
        serve.signal(signal.SIGTERM)
        check(serve.wait() == 0, serve.screen)
        check("stopped" in serve.screen.splitlines()[-1], serve.screen)
        listed = run(["--home", server_home, "list"], environment())
        check("<RecordingName>Memo 2</RecordingName>" in listed.stdout and "<Notes>call back</Notes>" in listed.stdout,
              listed.stdout)

    # A transfer cut off when the server stops: what came is kept, the server is not
    # there to resume from, and the next run carries on from the kept part. The companion
    # is held still once the first bytes are in, so the server is killed mid-transfer.
    size = 48 * 1024 * 1024
    with temporary_folder() as server_home, temporary_folder() as client_home, temporary_folder() as work:
        contents = make_library(server_home, [("Long", size)])["Long"]
        serve = Terminal([MURMO, "--home", server_home, "serve", "--port", "0", "--allow", "Desk"], environment())
        port = int(serve.read_until(r"on port (\d+)\n").group(1))
        direct = ["companion", "--host", "127.0.0.1", "--port", str(port), "--user", "Desk"]
        target = os.path.join(work, "long.aiff")
        cut = subprocess.Popen([MURMO] + direct + ["get", "Long", "-o", target], env=environment(client_home),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 20
        while (not os.path.exists(target + ".part") or os.path.getsize(target + ".part") == 0) \
                and time.monotonic() < deadline:
            time.sleep(0.002)
        # SIGTERM: the server stops cleanly, closing the connection of the transfer.
        cut.send_signal(signal.SIGSTOP)
        serve.signal(signal.SIGTERM)
        check(serve.wait() == 0, serve.screen)
        check(serve.screen.splitlines()[-1].endswith(" stopped, 1 connection closed"), serve.screen)
        cut.send_signal(signal.SIGCONT)
        out, err = cut.communicate(timeout=60)
        kept = re.search(r"murmo: (\d+) of %d bytes are kept in %s\.part; the same command resumes from there"
                         % (size, re.escape(target)), err)
        check(cut.returncode == 1 and kept, out + err)
        kept = int(kept.group(1))
        check(0 < kept < size and os.path.getsize(target + ".part") == kept, "kept %d" % kept)
        check(not os.path.exists(target), "nothing is saved under the final name")

        serve = Terminal([MURMO, "--home", server_home, "serve", "--port", str(port), "--allow", "Desk"],
                         environment())
        serve.read_until("on port %d\n" % port)
        resumed = run(direct + ["get", "Long", "-o", target], environment(client_home))
        check(resumed.returncode == 0, resumed.stderr)
        check("Resuming “Long” at byte %d of %d." % (kept, size) in resumed.stdout, resumed.stdout)
        serve.read_until("sending “Long” to “Desk” from byte %d\n" % kept)
        with open(target, "rb") as f:
            check(f.read() == contents, "the resumed file differs")
        serve.signal(signal.SIGTERM)
        check(serve.wait() == 0, serve.screen)

    # 412: a server in the background of its terminal cannot ask anyone.
    with temporary_folder() as server_home, temporary_folder() as client_home:
        make_library(server_home, [("Memo", 10)])
        # The job control of `set -m` puts serve in a process group of its own, so it is
        # stopped by its own process id, which the shell prints.
        shell = Terminal(["/bin/sh", "-c", 'set -m; "$0" --home "$1" serve --port 0 --allow Boss & '
                          'echo "serve is $!"; wait', MURMO, server_home], environment())
        serve_pid = int(shell.read_until(r"serve is (\d+)").group(1))
        try:
            port = int(shell.read_until(r"on port (\d+)\n").group(1))
            result = run(["companion", "--host", "127.0.0.1", "--port", str(port), "--user", "Desk", "list"],
                         environment(client_home))
            check(result.returncode == 1 and result.stderr.strip()
                  == "murmo: Murmo on “127.0.0.1” is not in front, so nobody can allow this computer: bring it to the "
                     "front and try again.", result.stderr)
            check("Allow" not in shell.screen, shell.screen)
            # A companion allowed beforehand needs nobody in front.
            boss = run(["companion", "--host", "127.0.0.1", "--port", str(port), "--user", "Boss", "list"],
                       environment(client_home))
            check(boss.returncode == 0 and boss.stdout.endswith("  Memo\n"), boss.stdout + boss.stderr)
        finally:
            os.kill(serve_pid, signal.SIGTERM)
            shell.wait()
    # Names come from the other side: an escape sequence in one must not reach the
    # terminal as one.
    with temporary_folder() as server_home, temporary_folder() as client_home:
        make_library(server_home, [("Evil\x1b]0;owned\x07\x1b[2J", 10)])
        serve = Terminal([MURMO, "--home", server_home, "serve", "--port", "0", "--allow", "Desk"], environment())
        try:
            port = int(serve.read_until(r"on port (\d+)\n").group(1))
            listed = run(["companion", "--host", "127.0.0.1", "--port", str(port), "--user", "Desk", "list"],
                         environment(client_home))
            check(listed.returncode == 0, listed.stderr)
            check("\x1b" not in listed.stdout and "\x07" not in listed.stdout, repr(listed.stdout))
            check("Evil\ufffd]0;owned\ufffd\ufffd[2J" in listed.stdout, repr(listed.stdout))
        finally:
            serve.signal(signal.SIGTERM)
            serve.wait()
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
