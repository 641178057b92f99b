#!/usr/bin/env bash
# Lists every C or C++ file of the layers, compat/, tests, benchmarks and fuzz
# targets that clang-format (.clang-format at the root) would change; exits 1
# when there is one. `scripts/check-format.sh --fix` formats them instead.
# In a git checkout the files are git's (tracked, and untracked ones it does
# not ignore); a tree without .git (an exported one) is searched with find.
# Git refusing the checkout, or no file found, fails: a check of nothing
# would pass.
set -euo pipefail
cd "$(dirname "$0")/.."
folders=(rtl base runtime addin compat tests bench fuzz)
if [[ -e .git ]]; then
  if ! listing=$(git ls-files --cached --others --exclude-standard -- "${folders[@]/%//*}"); then
    echo "check-format: git cannot list the files of $(pwd) (its message is above)" >&2
    exit 1
  fi
else
  present=()
  for folder in "${folders[@]}"; do [[ -d $folder ]] && present+=("$folder"); done
  listing=""
  if ((${#present[@]})); then listing=$(find "${present[@]}" -type f | LC_ALL=C sort); fi
fi
files=()
while IFS= read -r f; do
  if [[ $f =~ \.(c|cc|cpp|h|hpp)$ && -f $f ]]; then files+=("$f"); fi
done <<<"$listing"
if ((${#files[@]} == 0)); then
  echo "check-format: no C or C++ file found under ${folders[*]} in $(pwd)" >&2
  exit 1
fi
if ! command -v clang-format >/dev/null; then
  echo "check-format: clang-format is not installed" >&2
  exit 1
fi
if [[ ${1:-} == --fix ]]; then
  clang-format -i "${files[@]}"
  exit 0
fi
bad=()
for f in "${files[@]}"; do
  if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then bad+=("$f"); fi
done
if ((${#bad[@]})); then
  echo "not formatted (run scripts/check-format.sh --fix):"
  printf '  %s\n' "${bad[@]}"
  exit 1
fi
echo "format: ${#files[@]} files formatted"
