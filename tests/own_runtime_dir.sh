#!/bin/sh
# Runs a test program with an XDG_RUNTIME_DIR of its own: the library takes its one-process
# lock there at load, so tests that run side by side do not shut each other out.
dir=$(mktemp -d "${TMPDIR:-/tmp}/volmik-runtime-XXXXXX") || exit 1
XDG_RUNTIME_DIR=$dir "$@"
status=$?
rm -rf "$dir"
exit $status
