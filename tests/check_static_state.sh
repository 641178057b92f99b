#!/usr/bin/env bash
# Every object file of the library's layers: no static initialiser and no
# registered static destructor. The loader's order of those does not fit the
# library's load/unload table (see rtl/never_destroyed.h).
set -euo pipefail
nm_tool=${NM:-nm}
bad=0
for object in "$@"; do
  found=$("$nm_tool" "$object" | awk '($2=="t"||$2=="T") && $3 ~ /^_GLOBAL__sub_I_/ {print $3} $1=="U" && $2=="__cxa_atexit" {print $2}')
  if [[ -n $found ]]; then
    echo "$(basename "$object"): $(echo $found)"
    bad=1
  fi
done
if ((bad)); then
  echo "process-wide objects with constructors or destructors found (use rtl::NeverDestroyed)"
fi
exit $bad
