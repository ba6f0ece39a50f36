#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing, so
# repeated `make` runs stay quick and offline once a machine has them.
set -euo pipefail
pkgs=(cmake ninja-build g++ make libasio-dev nlohmann-json3-dev pybind11-dev
      libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev libpng-dev
      libcairo2-dev libsimdjson-dev pkgconf liblua5.4-dev)
# clang builds the ThreadSanitizer tests and the fuzzers (libFuzzer and the runtimes)
[[ ${MAVO_WITH_CLANG:-0} == 1 ]] && pkgs+=(clang libclang-rt-14-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
((${#missing[@]} == 0)) && exit 0
echo "installing: ${missing[*]}"
SUDO=; [[ $(id -u) != 0 ]] && SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get install -y -q "${missing[@]}" || { $SUDO apt-get update -q && $SUDO apt-get install -y -q "${missing[@]}"; }
