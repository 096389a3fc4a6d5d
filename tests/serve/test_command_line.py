"""volmik-serve's command line and its start: port names read as the library reads them, what
it says when it cannot serve a port or at all, and the links it prints."""

import fcntl
import os
import select
import shutil
import subprocess
import textwrap
import time

import pytest

SERVE = os.environ["VOLMIK_SERVE"]
SIM = os.environ["VOLMIK_SIM"]


@pytest.fixture
def port_map(tmp_path):
    ports = tmp_path / "ports"
    sim = subprocess.Popen([SIM, "--port-map", str(ports), "COM1=loopback"],
                           stdout=subprocess.PIPE, text=True)
    try:
        assert sim.stdout.readline().strip() == "ready"
        yield ports
    finally:
        sim.terminate()
        sim.wait(timeout=10)


def test_a_com_name_in_any_case_is_a_port(port_map):
    serve = subprocess.Popen([SERVE, "--listen", "127.0.0.1:0", "com1"],
                             env=dict(os.environ, VOLMIK_PORTS=str(port_map)),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        line = serve.stdout.readline()
        assert line.startswith("viewer link:     http://127.0.0.1:"), line + serve.stderr.read()
    finally:
        serve.terminate()
        assert serve.wait(timeout=10) == 0


@pytest.mark.parametrize("arg", ["nonsense", "COM10", "ttyUSB0", "rfc2217://"])
def test_what_names_no_port_is_refused(arg):
    r = subprocess.run([SERVE, arg], capture_output=True, text=True, timeout=30)
    assert r.returncode == 2
    assert f"volmik-serve: not a port: {arg}\n" in r.stderr


@pytest.mark.parametrize("args, why", [
    (["--bogus", "COM1"], "unknown option --bogus"),
    (["-x", "COM1"], "unknown option -x"),
    (["COM1", "--listen"], "--listen needs a value"),
    (["COM1", "--cert", "c.pem"], "--cert and --key go together"),
    (["--listen", "8217", "COM1"], "--listen takes ADDR:PORT, such as 0.0.0.0:8217"),
    (["--interface", "COM2:lab"], "--interface takes COMn, COMn:KIND or find"),
    ([], "no port given"),
])
def test_a_wrong_command_line_says_why_and_shows_the_usage(args, why):
    r = subprocess.run([SERVE, *args], capture_output=True, text=True, timeout=30)
    assert r.returncode == 2
    assert f"volmik-serve: {why}\nusage: volmik-serve [options] PORT...\n" in r.stderr


def test_help_is_the_usage_on_stdout():
    r = subprocess.run([SERVE, "--help"], capture_output=True, text=True, timeout=30)
    assert r.returncode == 0 and r.stdout.startswith("usage: volmik-serve [options] PORT...\n")
    assert "  -h, --help           this text\n" in r.stdout


class Serving:
    """A volmik-serve started and stopped again; the lines it says as they come."""

    def __init__(self, args, port_map=None):
        env = dict(os.environ)
        if port_map is not None:
            env["VOLMIK_PORTS"] = str(port_map)
        self.process = subprocess.Popen([SERVE, *args], env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, bufsize=0)
        self.stdout, self.stderr = [], []
        self._partial = {}

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait(timeout=10)

    def wait_for(self, done, seconds=10):
        """Reads what comes until done(self) or the time is up; done's last word."""
        end = time.monotonic() + seconds
        lines = {self.process.stdout.fileno(): self.stdout, self.process.stderr.fileno(): self.stderr}
        while not done(self) and time.monotonic() < end and lines:
            ready, _, _ = select.select(list(lines), [], [], 0.1)
            for fd in ready:
                data = os.read(fd, 65536)
                if not data:
                    del lines[fd]
                    continue
                *whole, rest = (self._partial.get(fd, b"") + data).split(b"\n")
                self._partial[fd] = rest
                lines[fd].extend(w.decode() + "\n" for w in whole)
        return done(self)


def test_a_port_named_twice_is_refused(port_map):
    target = port_map.read_text().split("COM1 = ")[1].split()[0]
    for args, why in [
        (["COM1", "com1"], "COM1 is named twice"),
        (["COM1", "--interface", "COM1"], "COM1 is named twice"),
        (["/dev/null", "/dev/null"], "/dev/null is named twice"),
        (["COM1", target], f"COM1 and {target} are the same port"),
    ]:
        r = subprocess.run([SERVE, *args], capture_output=True, text=True, timeout=30,
                           env=dict(os.environ, VOLMIK_PORTS=str(port_map)))
        assert r.returncode == 2, args
        assert f"volmik-serve: {why}\n" in r.stderr, r.stderr


def test_a_port_that_does_not_open_says_why(port_map):
    # A pseudo-terminal another program holds, as the library holds a port: busy.
    held, tty = os.openpty()
    fcntl.flock(tty, fcntl.LOCK_EX | fcntl.LOCK_NB)
    busy = os.ttyname(tty)
    ports = ["COM7", "/dev/volmik-no-such-device", "/dev/null", busy]
    reasons = ["COM7: does not open: not in the port map",
               "/dev/volmik-no-such-device: does not open: no such device",
               "/dev/null: does not open: not a serial device",
               f"{busy}: does not open: busy"]
    with Serving(["--listen", "127.0.0.1:0", *ports], port_map) as s:
        assert s.wait_for(lambda s: all(any(f"volmik-serve: {r}" in line for line in s.stderr)
                                        for r in reasons)), s.stderr
        # Each once, not at every try.
        time.sleep(1.5)
        s.wait_for(lambda s: False, 0.5)
        assert len(s.stderr) == len(reasons), s.stderr
    os.close(tty)
    os.close(held)


def test_with_the_library_held_elsewhere_it_says_so_and_ends(port_map):
    with Serving(["--listen", "127.0.0.1:0", "COM1"], port_map) as first:
        assert first.wait_for(lambda s: s.stdout), first.stderr
        r = subprocess.run([SERVE, "--listen", "127.0.0.1:0", "COM1"], capture_output=True,
                           text=True, timeout=30, env=dict(os.environ, VOLMIK_PORTS=str(port_map)))
        assert r.returncode == 1
        assert "volmik-serve: another program is using the library: only one at a time may\n" \
            in r.stderr, r.stderr
        assert r.stdout == ""


NETNS = textwrap.dedent("""\
    set -e
    ip link set lo up
    ip addr add 10.200.0.1/32 dev lo
    ip -6 addr add fd00::1/128 dev lo nodad
    exec "$@"
""")


@pytest.mark.parametrize("listen, hosts", [
    ("0.0.0.0:8217", ["10.200.0.1", "127.0.0.1"]),
    ("[::]:8217", ["10.200.0.1", "[fd00::1]", "127.0.0.1", "[::1]"]),
])
def test_links_for_every_address_name_the_machine(listen, hosts, tmp_path):
    """In a network namespace of the test's own, with two addresses beside loopback."""
    if shutil.which("unshare") is None or shutil.which("ip") is None:
        pytest.skip("no unshare or ip (util-linux, iproute2)")
    if subprocess.run(["unshare", "-rn", "true"], capture_output=True).returncode != 0:
        pytest.skip("this machine gives no network namespace to an unprivileged test")
    links = tmp_path / "links"
    # The server in the namespace: it writes the links, then each is fetched there.
    fetch = textwrap.dedent(f"""\
        import subprocess, sys, time, urllib.request
        serve = subprocess.Popen([{SERVE!r}, "--listen", {listen!r}, "--links-file",
                                  {str(links)!r}, "/dev/null"], stdout=subprocess.PIPE, text=True)
        print(serve.stdout.readline(), end="", flush=True)
        for line in open({str(links)!r}):
            url = line.split()[-1]
            print(url, urllib.request.urlopen(url, timeout=5).status, flush=True)
        serve.terminate()
        sys.exit(serve.wait(timeout=10))
    """)
    r = subprocess.run(["unshare", "-rn", "sh", "-c", NETNS, "sh", "python3", "-c", fetch],
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stdout + r.stderr
    served, *fetched = r.stdout.splitlines()
    assert served.startswith("serving http://10.200.0.1:8217/ "), served
    roles = ["viewer"] * len(hosts) + ["controller"] * len(hosts)
    urls = [f.split()[0] for f in fetched]
    assert [f.split()[1] for f in fetched] == ["200"] * len(roles), r.stdout
    assert [u.split("/?token=")[0] for u in urls] == [f"http://{h}:8217" for h in hosts] * 2
    assert links.read_text().splitlines()[0].startswith("viewer link:     http://10.200.0.1:8217/")


def first_tokens(args, count=2):
    """The tokens of the first links a server started with args prints, and what it said on
    stderr; it is stopped again."""
    with Serving(args) as s:
        assert s.wait_for(lambda s: len(s.stdout) >= count), s.stderr
        return [line.split("?token=")[1].strip() for line in s.stdout[:count]], s.stderr


def test_links_last_across_a_start_with_the_same_command_line(tmp_path, monkeypatch):
    state = tmp_path / "state"
    monkeypatch.setenv("XDG_STATE_HOME", str(state))
    args = ["--listen", "127.0.0.1:0", "/dev/null"]
    first, _ = first_tokens(args)
    again, _ = first_tokens(args)
    assert again == first
    kept = list((state / "volmik" / "serve").iterdir())
    assert len(kept) == 1 and kept[0].name.startswith("links-")
    assert kept[0].stat().st_mode & 0o777 == 0o600
    assert (state / "volmik" / "serve").stat().st_mode & 0o777 == 0o700
    # Another command line has links of its own; --new-links makes new ones and keeps them.
    other, _ = first_tokens(["--listen", "127.0.0.1:0", "--admin", "/dev/null"], 3)
    assert other[:2] != first
    renewed, _ = first_tokens([*args, "--new-links"])
    assert renewed != first
    assert first_tokens(args)[0] == renewed
    # A kept file that others could read may have been read: it is not taken.
    for f in (state / "volmik" / "serve").iterdir():
        f.chmod(0o644)
    fresh, said = first_tokens(args)
    assert fresh != renewed
    assert any("could be read by others: new links made" in line for line in said), said


def write_class(tmp_path, text):
    path = tmp_path / "class"
    path.write_text(text)
    return str(path)


TOKEN = "0123456789abcdef0123456789abcdef"


@pytest.mark.parametrize("text, why", [
    ("a\n", "line 1: not NAME LINK"),
    (f"a http://10.0.0.1/?token={TOKEN}\n# b\nb ftp://10.0.0.2/\n",
     "line 3: the link is not an http:// or https:// link: ftp://10.0.0.2/"),
    (f"a http://10.0.0.1/?token={TOKEN}\na http://10.0.0.2/?token={TOKEN}\n",
     "line 2: a is named twice (line 1)"),
    ("# nobody\n", "names no bench"),
])
def test_a_class_file_is_read_strictly(tmp_path, text, why):
    path = write_class(tmp_path, text)
    r = subprocess.run([SERVE, "--class", path], capture_output=True, text=True, timeout=30)
    assert r.returncode == 2
    assert r.stderr == f"volmik-serve: {path}: {why}\n"


def test_a_class_hub_has_no_ports_of_its_own(tmp_path):
    path = write_class(tmp_path, f"a http://10.0.0.1/?token={TOKEN}\n")
    for args in (["--class", path, "COM1"], ["--class", path, "--interface", "COM2"]):
        r = subprocess.run([SERVE, *args], capture_output=True, text=True, timeout=30)
        assert r.returncode == 2
        assert "volmik-serve: --class serves no ports of its own: no PORT, no --interface\n" \
            in r.stderr
    r = subprocess.run([SERVE, "--class", str(tmp_path / "none")], capture_output=True, text=True,
                       timeout=30)
    assert r.returncode == 2 and "cannot read" in r.stderr


def test_a_hub_says_no_bench_token(tmp_path, port_map):
    """A hub whose bench does not answer: its links, and nowhere a bench's token."""
    path = write_class(tmp_path, f"gone http://127.0.0.1:9/?token={TOKEN}\n")
    with Serving(["--listen", "127.0.0.1:0", "--class", path]) as s:
        assert s.wait_for(lambda s: len(s.stdout) >= 2), s.stderr
        time.sleep(1.5)
        s.wait_for(lambda s: False, 0.3)
        assert s.stdout[0].startswith("viewer link:     http://127.0.0.1:")
        assert all(TOKEN not in line for line in s.stdout + s.stderr), s.stdout + s.stderr
