#!/usr/bin/env bash
# Builds the Debian packages, has lintian check them (an error or a warning fails), and uses
# them unpacked into a scratch root (tests/package/package_test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
changes=$(scripts/debian-packages.sh build-deb)
lintian --fail-on error,warning "$changes"
sh tests/package/package_test.sh build-deb .
