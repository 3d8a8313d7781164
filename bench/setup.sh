#!/usr/bin/env bash
# Installs the peer libraries that the benchmarks compare against, and
# gnuplot for bench/plot_write.sh, from Debian packages. The build and the
# tests never need them.
set -euo pipefail
packages=(libbenchmark-dev libicu-dev libinih-dev libsimpleini-dev libglib2.0-dev gnuplot-nox)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
fi
