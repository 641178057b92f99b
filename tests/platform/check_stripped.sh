#!/usr/bin/env bash
# A release deliverable ships stripped: no symbol table of internals, and a
# debug file beside it that its .gnu_debuglink names.
# Usage: check_stripped.sh <file.so>
set -euo pipefail
so=$1
status=0
if readelf -S "$so" | grep -q ' \.symtab '; then
  echo "FAIL: $so carries a symbol table ($(nm "$so" 2>/dev/null | wc -l) names)"
  status=1
fi
link=$(readelf -p .gnu_debuglink "$so" 2>/dev/null | sed -n 's/^ *\[ *0\] *//p')
if [[ $link != "$(basename "$so").debug" ]]; then
  echo "FAIL: $so has no .gnu_debuglink to $(basename "$so").debug (found '$link')"
  status=1
fi
debug=$(dirname "$so")/$(basename "$so").debug
if [[ ! -f $debug ]] || ! readelf -S "$debug" | grep -q ' \.symtab '; then
  echo "FAIL: no debug file with a symbol table at $debug"
  status=1
fi
((status)) || echo "stripped; debug file: $debug"
exit $status
