#!/usr/bin/env bash
# scripts/check-format.sh run over a small tree of its own: a copy of the
# script and .clang-format beside a few sources, with or without .git. A tree
# it cannot list, or one without a source, fails instead of passing on
# nothing. Arguments: the source root and a case name; `--list` prints the
# case names, one a line. A case that needs root exits 77 (skipped) without.
set -euo pipefail

# case | expected exit status | text the output must hold
cases=(
  "ExportedFormatted|0|format: 1 files formatted"
  "ExportedUnformatted|1|tests/rtl/b_test.cpp"
  "ExportedWithoutSources|1|no C or C++ file found"
  "CheckoutUnformatted|1|rtl/a.h"
  "CheckoutListingNothing|1|no C or C++ file found"
  "CheckoutGitRefuses|1|git cannot list the files"
  "CheckoutOfAnotherOwner|1|git cannot list the files"
)

# shellcheck source=case_table.sh
source "$(dirname "${BASH_SOURCE[0]}")/case_table.sh"
case_table_list "$@"
root=${1:?source root}
name=${2:?case name}
case_table_row "$name"
# A checkout of another owner, as in a container that runs as root over a
# mounted clone: only root can give a tree away.
if [[ $name == CheckoutOfAnotherOwner ]] && ((EUID != 0)); then
  echo "SKIPPED: needs root: files and folders of other users"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/check_format_test.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Root in a user namespace that maps no other user cannot give it away.
if [[ $name == CheckoutOfAnotherOwner ]]; then
  touch "$work/probe"
  if ! chown 65534:65534 "$work/probe" 2>/dev/null; then
    echo "SKIPPED: cannot hand files to another user here"
    exit 77
  fi
  rm -f "$work/probe"
fi
# Git reads no configuration of this machine's (a safe.directory there
# would hide the ownership check).
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 GIT_CEILING_DIRECTORIES=$work

unformatted='int  answer( ){return 42;}'
formatted=$(clang-format --assume-filename=x.cpp --style="file:$root/.clang-format" <<<"$unformatted")

# A tree with the script and the style; the sources come from the case.
new_tree() {
  local tree=$work/tree
  mkdir -p "$tree/scripts" "$tree/rtl"
  cp "$root/scripts/check-format.sh" "$tree/scripts/"
  cp "$root/.clang-format" "$tree/"
  echo "$tree"
}
git_init() { git -C "$1" init -q; }

# Each case builds its tree and prints its path.
case_ExportedFormatted() {
  local t; t=$(new_tree)
  echo "$formatted" >"$t/rtl/a.cpp"
  echo "$t"
}
case_ExportedUnformatted() {
  local t; t=$(new_tree)
  echo "$formatted" >"$t/rtl/a.cpp"
  mkdir -p "$t/tests/rtl"
  echo "$unformatted" >"$t/tests/rtl/b_test.cpp"
  echo "$t"
}
case_ExportedWithoutSources() {
  local t; t=$(new_tree)
  echo "not a source" >"$t/rtl/notes.txt"
  echo "$t"
}
case_CheckoutUnformatted() {
  local t; t=$(new_tree)
  echo "$unformatted" >"$t/rtl/a.h"
  git_init "$t"
  echo "$t"
}
case_CheckoutListingNothing() {
  local t; t=$(new_tree)
  echo "$unformatted" >"$t/rtl/a.cpp"
  git_init "$t"
  echo 'rtl/' >"$t/.gitignore"
  echo "$t"
}
case_CheckoutGitRefuses() {
  local t; t=$(new_tree)
  echo "$unformatted" >"$t/rtl/a.cpp"
  echo "gitdir: $work/no_such_repository" >"$t/.git"
  echo "$t"
}
# Git refuses it as of dubious ownership.
case_CheckoutOfAnotherOwner() {
  local t; t=$(new_tree)
  echo "$unformatted" >"$t/rtl/a.cpp"
  git_init "$t"
  chown -R 65534:65534 "$t"
  echo "$t"
}

IFS='|' read -r _ want text <<<"$row"
tree=$("case_$name")
status=0
output=$("$tree/scripts/check-format.sh" 2>&1) || status=$?
if ((status != want)) || ! grep -qF -- "$text" <<<"$output"; then
  echo "FAIL $name: exit $status (want $want), output must hold \"$text\":"
  sed 's/^/  /' <<<"$output"
  exit 1
fi
echo "ok   $name"
