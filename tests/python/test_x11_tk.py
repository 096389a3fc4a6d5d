"""Keys from X in a tkinter program (Tk names no _NET_WM_PID): a child Python with a Tk window
on an Xvfb display of the test's own, keys typed with xdotool."""

import os
import shutil
import subprocess
import sys

import pytest

SCRIPT = r"""
import subprocess, time, tkinter, volmik

def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, stdout=subprocess.DEVNULL)

def poll_after_events():
    time.sleep(0.1)
    root.update()
    time.sleep(0.02)  # past the pump interval
    volmik.KBHIT()
    return volmik.KBHIT()

root = tkinter.Tk()
root.title("volmik-tk")
root.geometry("200x100+0+0")
root.update()
other = subprocess.Popen(["xmessage", "-geometry", "200x100+300+0", "another program"])
try:
    theirs = subprocess.run(["xdotool", "search", "--sync", "--name", "^xmessage$"], check=True,
                            capture_output=True, text=True, timeout=20).stdout.split()[0]
    ours = str(int(root.wm_frame(), 16))
    results = []
    for window, key in ((ours, "a"), (theirs, "b"), (ours, "c")):
        xdotool("windowfocus", "--sync", window)
        root.update()
        poll_after_events()
        volmik.KBRESET()
        xdotool("key", key)
        results.append(poll_after_events())
    print(*results)
finally:
    other.terminate()
    other.wait()
"""


def test_keys_count_in_a_tk_window_of_this_process_only(tmp_path):
    for program in ("Xvfb", "xdotool", "xmessage"):
        if shutil.which(program) is None:
            pytest.skip(f"{program} missing")
    pytest.importorskip("tkinter")
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "640x480x24",
                             "-nolisten", "tcp"], pass_fds=(write,), stderr=subprocess.DEVNULL)
    os.close(write)
    try:
        with os.fdopen(read) as numbers:
            display = ":" + numbers.readline().strip()
        runtime = tmp_path / "runtime"
        runtime.mkdir(mode=0o700)
        env = dict(os.environ, DISPLAY=display, VOLMIK_LOCK_DIR=str(runtime),
                   XDG_RUNTIME_DIR=str(runtime))
        env.pop("WAYLAND_DISPLAY", None)
        r = subprocess.run([sys.executable, "-c", SCRIPT], env=env, stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, timeout=60)
        assert r.returncode == 0, r.stderr
        assert r.stdout.split() == ["-1", "0", "-1"], "here, another program's window, here"
    finally:
        xvfb.terminate()
        xvfb.wait(timeout=10)
