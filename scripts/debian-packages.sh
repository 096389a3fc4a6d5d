#!/usr/bin/env bash
# Builds the Debian packages from the working tree into build-deb/ (or the folder given):
# the tree is copied to build-deb/src first, since dpkg-buildpackage writes its results into
# the folder above the source. Prints the .changes file at the end.
# usage: scripts/debian-packages.sh [OUT_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build-deb}")
rm -rf "$out"
mkdir -p "$out/src"
# The files git knows and the new ones not ignored, as they are in the working tree: no build
# folders, no caches. Outside a git checkout: everything but the build folders.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ ! -e "$f" ] || printf '%s\0' "$f"; done |
    xargs -0 cp -P --parents -t "$out/src"
else
  find . -mindepth 1 -maxdepth 1 ! -name 'build*' ! -name 'install*' -exec cp -a -t "$out/src" {} +
fi
log=$out/build.log
(cd "$out/src" &&
  DEB_BUILD_OPTIONS="parallel=${VOLMIK_JOBS:-$(nproc)} ${DEB_BUILD_OPTIONS:-}" \
    dpkg-buildpackage -us -uc -b) >"$log" 2>&1 || {
  tail -n 60 "$log" >&2
  echo "dpkg-buildpackage failed; the whole log is $log" >&2
  exit 1
}
ls "$out"/*.changes
