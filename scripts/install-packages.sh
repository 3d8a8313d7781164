#!/usr/bin/env bash
# Installs the Debian packages it is given, through apt-get as root or with
# sudo: what the project's scripts run when a tool they need is missing, so
# that a clean machine needs nothing but what the repository installs.
set -euo pipefail
if [ $# -eq 0 ]; then exit 0; fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
"${sudo[@]}" apt-get update
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$@"
