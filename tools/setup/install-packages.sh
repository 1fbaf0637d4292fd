#!/usr/bin/env bash
# Installs the Debian packages of a set that are not installed yet; does
# nothing when all are. As root it runs apt-get itself, otherwise through
# sudo.
#
# Usage: tools/setup/install-packages.sh SET...
#   build  what `cmake --preset default && cmake --build --preset default`
#          needs to build fcd, the module, its man page and the Python
#          package (Debian's interpreter, its headers and pybind11)
#   test   build, and what `ctest --preset default` needs (among them
#          pytest, pandas, Dask and openpyxl for Debian's interpreter)
#   ci     test, and what .ci/run needs: the sanitizer and fuzzing
#          toolchain, benchmarks, valgrind, jq, clang-format; and the
#          PostgreSQL and MariaDB servers and LibreOffice that the sql and
#          xlsx exports are loaded into
#   web    what the web preset and its browser tests need: Emscripten,
#          Debian's acorn for Emscripten's tools, Chromium, sqlite3, npm
#          where the machine has none; the
#          build and test sets for the native fcd the tests compare with
set -euo pipefail

build=(cmake ninja-build g++ libcli11-dev libsqlite3-dev python3 python3-dev pybind11-dev
  libxlsxwriter-dev pkg-config)
test=("${build[@]}" libgtest-dev libgmock-dev sqlite3 pkg-config man-db bash-completion zsh
  python3-pytest python3-numpy python3-pandas python3-dask python3-distributed python3-openpyxl)
ci=("${test[@]}" clang libclang-rt-14-dev lld libbenchmark-dev valgrind jq clang-format
  libreoffice-calc-nogui)
ci+=(postgresql mariadb-server)
web=("${build[@]}" emscripten node-acorn chromium sqlite3)

usage() {
  echo "usage: $0 build|test|ci|web..." >&2
  exit 2
}

[ $# -gt 0 ] || usage
wanted=()
for set in "$@"; do
  case "$set" in
    build) wanted+=("${build[@]}") ;;
    test) wanted+=("${test[@]}") ;;
    ci) wanted+=("${ci[@]}") ;;
    web)
      wanted+=("${web[@]}")
      # The page's test tools come from npm's registry through the machine's
      # own Node.js and npm; where there is no npm, Debian's (with its
      # Node.js) serves.
      command -v npm >/dev/null 2>&1 || wanted+=(npm)
      ;;
    *) usage ;;
  esac
done

missing=()
for package in "${wanted[@]}"; do
  [[ " ${missing[*]} " == *" $package "* ]] && continue
  status="$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)"
  [ "$status" = installed ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "$0: these packages are missing: ${missing[*]}" >&2
  echo "$0: installing them needs root, and sudo is not installed; as root, run:" >&2
  echo "  apt-get update && apt-get install ${missing[*]}" >&2
  exit 1
fi

echo "installing: ${missing[*]}"
if ! ${as_root[@]+"${as_root[@]}"} apt-get update -qq ||
  ! ${as_root[@]+"${as_root[@]}"} env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o Dpkg::Use-Pty=0 "${missing[@]}"; then
  echo "$0: could not install: ${missing[*]}" >&2
  echo "$0: as root, run: apt-get update && apt-get install ${missing[*]}" >&2
  exit 1
fi
