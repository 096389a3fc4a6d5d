#!/bin/sh
# A configure that names no build type builds RelWithDebInfo; one that names a type keeps it
# (None included: Debian's package build passes it and brings its own flags).
# usage: build_type.sh SOURCE_DIR
set -u
src=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/volmik-build-type-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failed=0
for case in ":RelWithDebInfo" "Debug:Debug" "None:None"; do
  given=${case%%:*}
  want=${case#*:}
  dir=$scratch/${given:-unset}
  set -- -S "$src" -B "$dir" -G Ninja -DVOLMIK_BUILD_APP=OFF -DVOLMIK_BUILD_TESTS=OFF
  [ -z "$given" ] || set -- "$@" -DCMAKE_BUILD_TYPE="$given"
  cmake "$@" >"$dir.log" 2>&1 || { cat "$dir.log"; echo "configure with '$given' failed"; failed=1; continue; }
  got=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$dir/CMakeCache.txt")
  [ "$got" = "$want" ] || { echo "build type '${given}' gave '$got', not '$want'"; failed=1; }
done
exit $failed
