#!/usr/bin/env bash
# The layer order rtl <- base <- runtime <- addin: no file of a layer, nor
# its tests, benchmarks or fuzz targets, includes a header of a higher
# layer; inside addin/ the sub-layers keep their order too; and a
# subsystem's internal/ headers are included only by the
# subsystem itself and its tests, benchmarks and fuzz targets. Lists every
# offending line. Argument: the source root.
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

# Inside addin/: the host's types, then the component framework, then
# CServer, then the library's lifetime, then the entry points (exports,
# object header, library entry) that reach all of them.
addin_rank() {
  case $1 in
    addin/abi/host_types.h) echo 0 ;;
    addin/framework/*) echo 1 ;;
    addin/cserver/*) echo 2 ;;
    addin/library_lifetime.*) echo 3 ;;
    addin/abi/*) echo 4 ;;
    *) echo 4 ;;
  esac
}
while IFS= read -r hit; do
  file=${hit%%:*}
  file=${file#"$root"/}
  target=$(sed -E 's/^[^:]*:[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]*)[">].*/\1/' <<<"$hit")
  if (($(addin_rank "$target") > $(addin_rank "$file"))); then
    echo "${hit#"$root"/}"
    echo "addin/ order: host types, framework, cserver, library_lifetime, entry points"
    bad=1
  fi
done < <(grep -rnE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]addin/' \
           "$root/addin" 2>/dev/null || true)

# internal/ headers: "<subsystem>/internal/..." from <subsystem>/ or its
# mirror under tests/, bench/ or fuzz/ only.
while IFS= read -r hit; do
  file=${hit%%:*}
  file=${file#"$root"/}
  subsystem=$(sed -E 's/^[^:]*:[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*["<](.*)\/internal\/.*/\1/' <<<"$hit")
  case $file in
    "$subsystem"/* | tests/"$subsystem"/* | bench/"$subsystem"/* | fuzz/"$subsystem"/*) ;;
    *)
      echo "${hit#"$root"/}"
      echo "an internal header of $subsystem included from outside it"
      bad=1
      ;;
  esac
done < <(grep -rnE --include='*.h' --include='*.cpp' --include='*.c' --include='*.inc' \
           '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][a-z_/]+/internal/' \
           "$root/rtl" "$root/base" "$root/runtime" "$root/addin" "$root/tests" "$root/bench" "$root/fuzz" "$root/compat" 2>/dev/null || true)
exit $bad
