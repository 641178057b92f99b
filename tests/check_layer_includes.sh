#!/usr/bin/env bash
# The layer order rtl <- base <- runtime <- addin: no file of a layer, nor
# its tests, benchmarks or fuzz targets, includes a header of a higher
# layer. Lists every offending line. Argument: the source root.
set -euo pipefail
root=${1:?source root}
layers=(rtl base runtime addin)

rank() {
  local i
  for i in "${!layers[@]}"; do
    [[ ${layers[$i]} == "$1" ]] && { echo "$i"; return; }
  done
  echo -1
}

bad=0
for i in "${!layers[@]}"; do
  layer=${layers[$i]}
  dirs=()
  for dir in "$layer" "tests/$layer" "bench/$layer" "fuzz/$layer"; do
    [[ -d $root/$dir ]] && dirs+=("$root/$dir")
  done
  ((${#dirs[@]})) || continue
  while IFS= read -r hit; do
    # hit: file:line:#include "x/..." or <x/...>
    target=$(sed -E 's/^[^:]*:[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^/">]*)\/.*/\1/' <<<"$hit")
    r=$(rank "$target")
    if ((r > i)); then
      echo "${hit#"$root"/}"
      bad=1
    fi
  done < <(grep -rnE --include='*.h' --include='*.cpp' --include='*.c' --include='*.inc' \
             '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][a-z_]+/' "${dirs[@]}" || true)
done
if ((bad)); then
  echo "includes of a higher layer found (order: ${layers[*]})"
fi
exit $bad
