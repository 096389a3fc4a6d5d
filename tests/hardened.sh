#!/bin/sh
# Checks the built files for the hardening the build asks for: full RELRO (GNU_RELRO and
# BIND_NOW), stack protector, position-independent (a program's ELF type is DYN), and, with
# --fortify, calls to the checked libc functions.
# usage: hardened.sh [--fortify] FILE...
set -u
fortify=0
if [ "${1:-}" = "--fortify" ]; then
  fortify=1
  shift
fi
failed=0
fail() {
  echo "$1: $2"
  failed=1
}
for f in "$@"; do
  [ -n "$f" ] || continue  # an option the build type left empty
  [ -f "$f" ] || { fail "$f" "missing"; continue; }
  readelf -lW "$f" | grep -q 'GNU_RELRO' || fail "$f" "no RELRO segment"
  readelf -dW "$f" | grep -Eq '\(BIND_NOW\)|\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' ||
    fail "$f" "not bound at load (-z now)"
  readelf -hW "$f" | grep -Eq 'Type:[[:space:]]+DYN' || fail "$f" "not position-independent"
  symbols=$(readelf --dyn-syms -W "$f")
  echo "$symbols" | grep -q '__stack_chk_fail' || fail "$f" "no stack protector"
  if [ "$fortify" = 1 ]; then
    echo "$symbols" | grep -v '__stack_chk' | grep -Eq '__[a-z0-9_]+_chk' ||
      fail "$f" "no checked libc calls (_FORTIFY_SOURCE)"
  fi
done
[ "$failed" = 0 ] && echo "hardened: $*"
exit "$failed"
