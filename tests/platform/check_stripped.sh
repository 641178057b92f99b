#!/usr/bin/env bash
# A release deliverable ships stripped: no symbol table of internals and no
# debug information, and a debug file beside it that its .gnu_debuglink
# names. The debug file holds the symbol table and the debug information,
# carries the same GNU build ID, and reads a code address back to a source
# line: the entry of CallAsFunc, the platform's way into every call.
# Usage: check_stripped.sh <file.so>
set -euo pipefail
so=$1
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

sections() { readelf -SW "$1" | sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\) .*/\1/p'; }

shipped_sections=$(sections "$so")
if grep -qx '\.symtab' <<<"$shipped_sections"; then
  fail "$so carries a symbol table ($(nm "$so" 2>/dev/null | wc -l) names)"
fi
if grep -q '^\.debug_' <<<"$shipped_sections"; then
  fail "$so carries debug sections: $(grep '^\.debug_' <<<"$shipped_sections" | tr '\n' ' ')"
fi
link=$(readelf -p .gnu_debuglink "$so" 2>/dev/null | sed -n 's/^ *\[ *0\] *//p')
if [[ $link != "$(basename "$so").debug" ]]; then
  fail "$so has no .gnu_debuglink to $(basename "$so").debug (found '$link')"
fi

debug=$(dirname "$so")/$(basename "$so").debug
if [[ ! -f $debug ]]; then
  fail "no debug file at $debug"
  exit 1
fi
debug_sections=$(sections "$debug")
for section in .symtab .debug_info .debug_line; do
  grep -qx "${section//./\\.}" <<<"$debug_sections" || fail "$debug has no $section"
done

build_id() { readelf -n "$1" | sed -n 's/^ *Build ID: *//p'; }
shipped_id=$(build_id "$so")
debug_id=$(build_id "$debug")
if [[ -z $shipped_id ]]; then
  fail "$so has no GNU build ID"
elif [[ $shipped_id != "$debug_id" ]]; then
  fail "build IDs differ: $so $shipped_id, $debug ${debug_id:-none}"
fi

entries=$(nm -C "$debug" | awk '$2 ~ /^[Tt]$/ && /::CallAsFunc\(/ && !/\[clone / {print $1}')
[[ -n $entries ]] || fail "$debug names no CallAsFunc"
for entry in $entries; do
  line=$(addr2line -e "$debug" "0x$entry")
  if [[ $line =~ ^[^?]*\.(cpp|h):[1-9][0-9]*( |$) ]]; then
    echo "CallAsFunc at 0x$entry: $line"
  else
    fail "addr2line reads CallAsFunc's entry 0x$entry as '$line', not a source line"
  fi
done

((status)) || echo "stripped; debug file: $debug (build ID $shipped_id)"
exit $status
