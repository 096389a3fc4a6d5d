"""scripts/run.sh --no-build says why the window did not appear: the library held by another
process (named), or the virtual display not started."""

import os
import subprocess
import sys

RUN = os.environ["VOLMIK_RUN"]


def run(tmp_path, **env):
    runtime = tmp_path / "runtime"
    runtime.mkdir(mode=0o700, exist_ok=True)
    full = dict(os.environ, VOLMIK_LOCK_DIR=str(runtime), XDG_RUNTIME_DIR=str(runtime), **env)
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        full.pop(name, None)
    return subprocess.run(["bash", RUN, "--no-build"], env=full, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=120)


HOLD = """
import fcntl, os, sys
f = open(sys.argv[1], "w")
fcntl.flock(f, fcntl.LOCK_EX)
print("held", flush=True)
sys.stdin.read()
"""


def test_a_held_library_names_the_program_that_holds_it(tmp_path):
    (tmp_path / "runtime").mkdir(mode=0o700)
    holder = subprocess.Popen([sys.executable, "-c", HOLD, str(tmp_path / "runtime/volmik32.lock"),
                               "volmik-test-holder"], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "held\n"
        r = run(tmp_path)
    finally:
        holder.stdin.close()
        holder.wait(timeout=10)
    assert r.returncode == 1
    assert 'the window "Set serial pins" did not appear' in r.stderr
    assert "wird bereits von einem anderen Programm benutzt" in r.stderr
    assert f"held by process {holder.pid} (" in r.stderr and "volmik-test-holder" in r.stderr


def test_a_display_that_does_not_start_says_what_it_said(tmp_path):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    fake = bin_dir / "Xvfb"
    fake.write_text("#!/bin/sh\necho 'Xvfb: no screens found' >&2\nexit 1\n")
    fake.chmod(0o755)
    r = run(tmp_path, PATH=f"{bin_dir}:{os.environ['PATH']}")
    assert r.returncode == 1
    assert "the virtual display (Xvfb) did not start" in r.stderr
    assert "Xvfb: no screens found" in r.stderr
