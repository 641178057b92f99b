#!/usr/bin/env bash
# scripts/check-format.sh run over small trees of its own: a copy of the
# script and .clang-format beside a few sources, with or without .git. A tree
# it cannot list, or one without a source, fails instead of passing on
# nothing. Argument: the source root.
set -euo pipefail
root=${1:?source root}
work=$(mktemp -d "${TMPDIR:-/tmp}/check_format_test.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Git reads no configuration of this machine's (a safe.directory there
# would hide the ownership check).
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 GIT_CEILING_DIRECTORIES=$work

unformatted='int  answer( ){return 42;}'
formatted=$(clang-format --assume-filename=x.cpp --style="file:$root/.clang-format" <<<"$unformatted")

# A tree with the script and the style; the sources come from the case.
new_tree() {
  local tree=$work/$1
  mkdir -p "$tree/scripts" "$tree/rtl"
  cp "$root/scripts/check-format.sh" "$tree/scripts/"
  cp "$root/.clang-format" "$tree/"
  echo "$tree"
}
git_init() { git -C "$1" init -q; }

# Each case builds its tree and prints its path.
case_exported_formatted() {
  local t; t=$(new_tree exported_formatted)
  echo "$formatted" >"$t/rtl/a.cpp"
  echo "$t"
}
case_exported_unformatted() {
  local t; t=$(new_tree exported_unformatted)
  echo "$formatted" >"$t/rtl/a.cpp"
  mkdir -p "$t/tests/rtl"
  echo "$unformatted" >"$t/tests/rtl/b_test.cpp"
  echo "$t"
}
case_exported_without_sources() {
  local t; t=$(new_tree exported_without_sources)
  echo "not a source" >"$t/rtl/notes.txt"
  echo "$t"
}
case_checkout_unformatted() {
  local t; t=$(new_tree checkout_unformatted)
  echo "$unformatted" >"$t/rtl/a.h"
  git_init "$t"
  echo "$t"
}
case_checkout_listing_nothing() {
  local t; t=$(new_tree checkout_listing_nothing)
  echo "$unformatted" >"$t/rtl/a.cpp"
  git_init "$t"
  echo 'rtl/' >"$t/.gitignore"
  echo "$t"
}
case_checkout_git_refuses() {
  local t; t=$(new_tree checkout_git_refuses)
  echo "$unformatted" >"$t/rtl/a.cpp"
  echo "gitdir: $work/no_such_repository" >"$t/.git"
  echo "$t"
}
# A checkout owned by another user, as in a container that runs as root
# over a mounted clone: git refuses it as of dubious ownership. Only root can
# give the tree away; others get the same refusal from the case above.
case_checkout_of_another_owner() {
  local t; t=$(new_tree checkout_of_another_owner)
  echo "$unformatted" >"$t/rtl/a.cpp"
  git_init "$t"
  if ((EUID == 0)); then chown -R 65534:65534 "$t"; else echo "gitdir: $work/no_such_repository" >"$t/.git"; fi
  echo "$t"
}

# case | expected exit status | text the output must hold
cases=(
  "exported_formatted|0|format: 1 files formatted"
  "exported_unformatted|1|tests/rtl/b_test.cpp"
  "exported_without_sources|1|no C or C++ file found"
  "checkout_unformatted|1|rtl/a.h"
  "checkout_listing_nothing|1|no C or C++ file found"
  "checkout_git_refuses|1|git cannot list the files"
  "checkout_of_another_owner|1|git cannot list the files"
)

failed=0
for c in "${cases[@]}"; do
  IFS='|' read -r name want text <<<"$c"
  tree=$("case_$name")
  status=0
  output=$("$tree/scripts/check-format.sh" 2>&1) || status=$?
  if ((status != want)) || ! grep -qF -- "$text" <<<"$output"; then
    echo "FAIL $name: exit $status (want $want), output must hold \"$text\":"
    sed 's/^/  /' <<<"$output"
    failed=1
  else
    echo "ok   $name"
  fi
done
exit $failed
