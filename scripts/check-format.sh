#!/usr/bin/env bash
# Lists every C or C++ file of the layers, compat/, tests, benchmarks and fuzz
# targets that clang-format (.clang-format at the root) would change; exits 1
# when there is one. `scripts/check-format.sh --fix` formats them instead.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files --cached --others --exclude-standard \
  'rtl/*' 'base/*' 'runtime/*' 'addin/*' 'compat/*' 'tests/*' 'bench/*' 'fuzz/*' |
  grep -E '\.(c|cc|cpp|h|hpp)$' | while read -r f; do [[ -f $f ]] && echo "$f"; done)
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
