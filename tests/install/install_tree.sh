#!/usr/bin/env bash
# Installs the program's component from the build into a fresh staging root
# with the prefix /usr, as a package would lay it out.
# Usage: install_tree.sh <cmake> <build dir> <staging root>
set -euo pipefail
cmake=$1 build=$2 root=$3
rm -rf "$root"
mkdir -p "$root"
DESTDIR="$root" "$cmake" --install "$build" --prefix /usr --component tavimbo >/dev/null
echo "installed into $root"
