"""Runs the commands that README.md and docs/*.md show, as a reader would type them.

    run_commands.py SOURCE_DIR BUILD_DIR

Every fenced block whose info string is `sh` is run. A block that cannot be run here says so
and why on its fence, "```sh not-run: REASON" (the build and the suite themselves, packages
installed as root); those are listed, and a not-run without a reason fails the test.

The blocks of one page run in order in one bash session (so a page's set-up, a simulator
started with & and an export, holds for the blocks after it), stopping at the first command
that fails. The session runs in a scratch folder that stands for the source tree: copies of
python/, examples/ and lib/include/, and build/ linked to the build tree. Its environment is a reader's without
this machine's settings: Debian's own PATH, HOME in the scratch folder, its own runtime folder, no display, no
library or Python paths, stdin at its end, and VOLMIK_PORTS naming an empty map, so that
nothing opens this machine's own serial devices (a page that exports VOLMIK_PORTS uses its
own). "/tmp/" in a command stands for a private folder. After a block that starts the
simulator in the background, the session waits for its port map, as a reader waits for it to
start. Whatever a session started is ended with it.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^(?P<indent>[ \t]*)```(?P<info>[^`\n]*)$")
SESSION_LIMIT_S = 180


def blocks(path):
    """(line number, info, text) of every fenced block in the file."""
    found, lines = [], open(path, encoding="utf-8").read().splitlines()
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        start, indent, body = i + 1, m.group("indent"), []
        i += 1
        while i < len(lines) and lines[i].strip() != "```":
            body.append(lines[i][len(indent):] if lines[i].startswith(indent) else lines[i])
            i += 1
        found.append((start, m.group("info").strip(), "\n".join(body) + "\n"))
        i += 1
    return found


def scratch_tree(source, build, root):
    for folder in ("python", "examples"):
        shutil.copytree(os.path.join(source, folder), os.path.join(root, folder),
                        ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
    shutil.copytree(os.path.join(source, "lib", "include"), os.path.join(root, "lib", "include"))
    os.symlink(build, os.path.join(root, "build"))
    for folder in ("home", "tmp", "run"):
        os.mkdir(os.path.join(root, folder), 0o700)
    open(os.path.join(root, "no-ports"), "w").close()


def environment(root):
    keep = ("LANG", "LC_ALL", "TERM", "USER", "LOGNAME", "SHELL")
    env = {name: os.environ[name] for name in keep if name in os.environ}
    env.update(PATH="/usr/local/bin:/usr/bin:/bin", HOME=os.path.join(root, "home"), TMPDIR=os.path.join(root, "tmp"),
               XDG_RUNTIME_DIR=os.path.join(root, "run"), VOLMIK_LOCK_DIR=os.path.join(root, "run"),
               VOLMIK_PORTS=os.path.join(root, "no-ports"))
    return env


def session_script(page, runnable, tmp):
    """One bash script for the page's blocks, each announced on stderr before it runs."""
    parts = ["set -e"]
    for line, _, text in runnable:
        text = text.replace("/tmp/", tmp + "/")
        parts.append(f"echo '>>> {page}:{line}' >&2")
        parts.append(text)
        # A simulator started with & cannot fail the session: its port map showing is the check.
        joined = text.replace("\\\n", " ")
        for port_map in re.findall(r"--port-map\s+(\S+)[^\n]*&\s*$", joined, re.M):
            parts.append(f"for _ in $(seq 300); do [ -e {port_map} ] && break; sleep 0.1; done")
            parts.append(f"[ -e {port_map} ] || {{ echo 'no port map {port_map}' >&2; exit 1; }}")
    return "\n".join(parts) + "\n"


def run_page(page, runnable, root):
    script = session_script(page, runnable, os.path.join(root, "tmp"))
    # Output to a file: a simulator started with & keeps a pipe open after bash has ended.
    with open(os.path.join(root, "output"), "w+", errors="replace") as out:
        proc = subprocess.Popen(["bash", "-c", script], cwd=root, env=environment(root),
                                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                start_new_session=True)
        try:
            status = proc.wait(timeout=SESSION_LIMIT_S)
        except subprocess.TimeoutExpired:
            status = f"still running after {SESSION_LIMIT_S} s"
        finally:
            # The simulators and whatever else the page started in the background.
            try:
                os.killpg(proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            proc.wait()
        out.seek(0)
        return status, out.read()


def main(source, build):
    pages = [os.path.join(source, "README.md")] + sorted(
        os.path.join(source, "docs", name) for name in os.listdir(os.path.join(source, "docs"))
        if name.endswith(".md"))
    failures, ran, skipped = [], 0, []
    for path in pages:
        page = os.path.relpath(path, source)
        runnable = []
        for line, info, text in blocks(path):
            word, _, rest = info.partition(" ")
            if word != "sh":
                continue
            if not rest:
                runnable.append((line, info, text))
            elif rest.startswith("not-run:") and rest[len("not-run:"):].strip():
                skipped.append(f"{page}:{line}: {rest[len('not-run:'):].strip()}")
            else:
                failures.append(f"{page}:{line}: '```{info}': a block is 'sh' (run) or "
                                "'sh not-run: REASON'")
        if not runnable:
            continue
        with tempfile.TemporaryDirectory(prefix="volmik-docs-") as root:
            scratch_tree(source, build, root)
            status, out = run_page(page, runnable, root)
        ran += len(runnable)
        if status != 0:
            failures.append(f"{page}: exit status {status}; the output:\n{out}")
        else:
            print(f"{page}: {len(runnable)} blocks ran")
    for line in skipped:
        print(f"not run: {line}")
    for failure in failures:
        print(f"FAILED {failure}", file=sys.stderr)
    print(f"{ran} blocks ran, {len(skipped)} not run, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])))
