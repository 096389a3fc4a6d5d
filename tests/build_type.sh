#!/bin/sh
# A configure that names no build type builds RelWithDebInfo; one that names a type keeps it
# (None included: Debian's package build passes it and brings its own flags). The build's own
# _FORTIFY_SOURCE is there where it optimises, unless the builder's flags set a level: that
# one is kept, not replaced.
# usage: build_type.sh SOURCE_DIR
set -u
src=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/volmik-build-type-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failed=0
# build type given : build type wanted : CXXFLAGS : _FORTIFY_SOURCE options wanted
for case in ":RelWithDebInfo::-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2" "Debug:Debug::" \
  "None:None::" "Release:Release:-D_FORTIFY_SOURCE=3:-D_FORTIFY_SOURCE=3"; do
  IFS=: read -r given want flags fortify <<EOT
$case
EOT
  dir=$scratch/${given:-unset}
  set -- -S "$src" -B "$dir" -G Ninja -DVOLMIK_BUILD_APP=OFF -DVOLMIK_BUILD_TESTS=OFF
  [ -z "$given" ] || set -- "$@" -DCMAKE_BUILD_TYPE="$given"
  CFLAGS= CXXFLAGS=$flags cmake "$@" >"$dir.log" 2>&1 ||
    { cat "$dir.log"; echo "configure with '$given' failed"; failed=1; continue; }
  got=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$dir/CMakeCache.txt")
  [ "$got" = "$want" ] || { echo "build type '${given}' gave '$got', not '$want'"; failed=1; }
  # The options of the first C++ source, in the order the compiler sees them.
  command=$(grep -m1 '"command":.*\.cpp' "$dir/compile_commands.json")
  got=$(printf '%s\n' $command | grep _FORTIFY_SOURCE | tr '\n' ' ' | sed 's/ $//')
  [ "$got" = "$fortify" ] ||
    { echo "build type '${given}', CXXFLAGS '$flags': '$got', not '$fortify'"; failed=1; }
done
exit $failed
