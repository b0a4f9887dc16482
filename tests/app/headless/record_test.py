#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""`murmo record` against the test microphone of scripts/with-services: the length and
quality of what it writes (measured by sox), Ctrl+C at a terminal, continuing a recording,
a kill -9 and the recovery at the next start, and a sound server that is not there."""
import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from murmo_cli import MURMO, SKIP, SmallDisk, Terminal, environment, run, temporary_folder  # noqa: E402


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def sox_info(path, option):
    return subprocess.run(["sox", "--i", option, path], capture_output=True, text=True, check=True).stdout.strip()


def listed(home):
    """{name: (size, length, quality)} of `murmo list`."""
    out = run(["--home", home, "list"], environment()).stdout
    records = {}
    for element in re.findall(r"<Recording>(.*?)</Recording>", out, re.S):
        field = dict(re.findall(r"<(\w+)>([^<]*)</\1>", element))
        records[field["RecordingName"]] = (int(field["FileSize"]), int(field["TrackLength"]), int(field["Quality"]))
    return records


def main():
    if os.environ.get("MURMO_HAVE_PULSE") != "1":
        print("no PulseAudio server with the test microphone (scripts/with-services starts one): skipped")
        sys.exit(SKIP)
    with temporary_folder() as home:
        documents = os.path.join(home, "Documents")
        for quality, rate in (("good", 11025), ("better", 22050), ("best", 44100)):
            name = "Take " + quality
            result = run(["--home", home, "record", "--quality", quality, "--name", name, "--duration", "1.5"],
                         environment())
            check(result.returncode == 0, result.stderr)
            check(result.stdout.startswith("Recording “%s” at %s quality" % (name, quality)), result.stdout)
            check("Saved “%s”" % name in result.stdout, result.stdout)
            check("\r" not in result.stdout and "\033" not in result.stdout, "plain lines through a pipe")
            path = os.path.join(documents, name + ".aiff")
            check(int(sox_info(path, "-r")) == rate, "%s: rate %s" % (quality, sox_info(path, "-r")))
            seconds = float(sox_info(path, "-D"))
            check(1.2 <= seconds <= 2.0, "%s: %s s" % (quality, seconds))
            check(listed(home)[name][2] == ("good", "better", "best").index(quality), listed(home))

        # At a terminal: one status line with the level meter, stopped by Ctrl+C.
        talk = Terminal([MURMO, "--home", home, "record", "--name", "Talk"], environment())
        talk.read_until(r"00:00:01 .*\[#+-*\]")
        talk.type("\x03")
        check(talk.wait() == 0, talk.screen)
        check("Saved “Talk”" in talk.screen, talk.screen)
        first = float(sox_info(os.path.join(documents, "Talk.aiff"), "-D"))

        # Continuing adds to the end, at the recording's own quality.
        result = run(["--home", home, "record", "--continue", "Talk", "--duration", "1"], environment())
        check(result.returncode == 0, result.stderr)
        longer = float(sox_info(os.path.join(documents, "Talk.aiff"), "-D"))
        check(longer >= first + 0.7, "%s then %s s" % (first, longer))
        check(listed(home)["Talk"][1] == int(longer), listed(home))
        result = run(["--home", home, "record", "--continue", "Talk", "--quality", "best"], environment())
        check(result.returncode == 2, result.stderr)
        result = run(["--home", home, "record", "--name", "Talk"], environment())
        check(result.returncode == 1 and "already taken" in result.stderr, result.stderr)

        # SIGTERM stops and saves as Ctrl+C does.
        term = subprocess.Popen([MURMO, "--home", home, "record", "--name", "Termed"], env=environment(),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        time.sleep(1.5)
        term.send_signal(signal.SIGTERM)
        out, err = term.communicate(timeout=30)
        check(term.returncode == 0 and "Saved “Termed”" in out, out + err)

        # kill -9 while recording: the next start lists what was recorded.
        crash = subprocess.Popen([MURMO, "--home", home, "record", "--name", "Crashed"], env=environment(),
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        crash.stdout.readline()
        time.sleep(1.5)
        crash.kill()
        crash.wait()
        records = listed(home)
        check("Crashed" in records and records["Crashed"][0] > 10000, "recovered: %r" % records)

        # No sound server: the engine's error, and a failing exit.
        result = run(["--home", home, "record", "--name", "Silent", "--duration", "1"],
                     environment(PULSE_SERVER="unix:" + os.path.join(home, "no-such-socket")))
        check(result.returncode == 1, result.stdout + result.stderr)
        check("Murmo could not reach the sound server. Start PulseAudio or PipeWire and try again." in result.stderr,
              result.stderr)
    # A disk that fills up while recording: the engine's text, a failing exit, and what
    # was recorded before is kept and listed.
    with SmallDisk(400) as disk:
        if disk:
            result = run(["--home", disk, "record", "--name", "Full", "--quality", "best", "--duration", "10"],
                         environment(), timeout=60)
            check(result.returncode == 1, result.stdout + result.stderr)
            check("The recording could not be written to the Documents folder; the disk may be full." in result.stderr,
                  result.stderr)
        else:
            print("cannot mount a tmpfs here: the full disk is not tested")
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
