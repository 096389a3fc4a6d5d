#!/bin/sh
# `pip install ./python` as a user does it, offline: a fresh venv on Debian's python3 with its
# system packages (whose setuptools builds the package), then the package with nothing but
# VOLMIK_LIBRARY to find the library (and a lock folder of its own, VOLMIK_LOCK_DIR).
# Works on a copy of the package and the header, so the source tree stays as it is.
set -eu
source_dir=$1
library=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/volmik-pip-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/lib/include" "$work/run"
chmod 700 "$work/run"
tar -C "$source_dir" --exclude=build --exclude='*.egg-info' --exclude=__pycache__ -cf - python |
  tar -C "$work/tree" -xf -
cp "$source_dir/lib/include/volmik.h" "$work/tree/lib/include/"

/usr/bin/python3 -m venv --system-site-packages "$work/venv"
(cd "$work/tree" && "$work/venv/bin/pip" install --quiet --no-index --no-build-isolation ./python)

got=$(cd "$work" && env -i VOLMIK_LIBRARY="$library" VOLMIK_LOCK_DIR="$work/run" XDG_RUNTIME_DIR="$work/run" \
  "$work/venv/bin/python" -c "import volmik; print(volmik.VERSION(0))")
if [ "$got" != 110 ]; then
  echo "expected 110 from VERSION(0), got: $got" >&2
  exit 1
fi
# The installed package has its version, the contracts as docstrings and the pyserial handler
# (tried on an empty port map: no device of this machine is opened).
: >"$work/no-ports"
cd "$work" && env -i VOLMIK_LIBRARY="$library" VOLMIK_LOCK_DIR="$work/run" XDG_RUNTIME_DIR="$work/run" \
  VOLMIK_PORTS="$work/no-ports" "$work/venv/bin/python" -c "
import pydoc, serial, volmik
serial.protocol_handler_packages.append('volmik')
try:
    serial.serial_for_url('volmik://COM1')
except serial.SerialException as e:
    assert 'COM1 does not open' in str(e) and e.errno == 19, e
assert volmik.__version__ == '1.10.0', volmik.__version__
assert 'config: text, or NULL (0)' in pydoc.render_doc(volmik.OPENCOM)
assert volmik.library_path == '$library', volmik.library_path
"
echo "pip install ./python: VERSION(0) = $got"
