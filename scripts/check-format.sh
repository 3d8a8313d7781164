#!/usr/bin/env bash
# Checks every C and C++ file of the tree against .clang-format with
# clang-format 14, installing it when it is missing: other versions lay out
# some code differently, so the check names one. Prints the files that
# differ (clang-format-14 -i FILE... rewrites them) and fails if there are
# any.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format-14 >/dev/null; then
  scripts/install-packages.sh clang-format-14
fi

# Tracked files only, so that build trees and whatever a build generates or
# fetches stay out.
mapfile -t files < <(git ls-files -- src include tests tools bench fuzz examples |
  grep -E '\.(c|h|cc|cpp|cxx|hh|hpp|hxx|inc)$')

differ=()
for file in "${files[@]}"; do
  if ! clang-format-14 --dry-run -Werror "$file" 2>/dev/null; then
    differ+=("$file")
  fi
done

if [ ${#differ[@]} -gt 0 ]; then
  printf '%s\n' "${differ[@]}"
  echo "${#differ[@]} of ${#files[@]} files differ from .clang-format" >&2
  exit 1
fi
echo "all ${#files[@]} files match .clang-format"
