# Sourced by the table-driven script tests, after their `cases` array (rows
# "name|field|field...") is set. `case_table_list "$@"` prints the case
# names, one a line, and exits when the first argument is --list.
# `case_table_row NAME` sets `row` to that case's row, or exits 2.

case_table_list() {
  if [[ ${1:-} == --list ]]; then
    printf '%s\n' "${cases[@]%%|*}"
    exit 0
  fi
}

case_table_row() {
  local c
  row=""
  for c in "${cases[@]}"; do [[ ${c%%|*} == "$1" ]] && row=$c; done
  if [[ -z $row ]]; then
    echo "FAIL: no case $1" >&2
    exit 2
  fi
}
