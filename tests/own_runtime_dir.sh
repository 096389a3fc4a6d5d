#!/bin/sh
# Runs a test program with a lock folder of its own (VOLMIK_LOCK_DIR): the library takes its
# one-program lock there at load, so tests that run side by side do not shut each other out.
# XDG_RUNTIME_DIR is set to the same folder for the desktop parts that want one, and
# XDG_STATE_HOME to one inside it, so that the access links volmik-serve keeps stay there.
dir=$(mktemp -d "${TMPDIR:-/tmp}/volmik-runtime-XXXXXX") || exit 1
VOLMIK_LOCK_DIR=$dir XDG_RUNTIME_DIR=$dir XDG_STATE_HOME=$dir/state "$@"
status=$?
rm -rf "$dir"
exit $status
