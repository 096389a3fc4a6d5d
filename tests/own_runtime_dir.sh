#!/bin/sh
# Runs a test program with a lock folder of its own (VOLMIK_LOCK_DIR): the library takes its
# one-program lock there at load, so tests that run side by side do not shut each other out.
# XDG_RUNTIME_DIR is set to the same folder for the desktop parts that want one.
dir=$(mktemp -d "${TMPDIR:-/tmp}/volmik-runtime-XXXXXX") || exit 1
VOLMIK_LOCK_DIR=$dir XDG_RUNTIME_DIR=$dir "$@"
status=$?
rm -rf "$dir"
exit $status
