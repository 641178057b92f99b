#!/usr/bin/env bash
# The glibc 2.31 test against a package registry on 127.0.0.1 (nothing past
# this machine is asked): skipped only when no registry answers at all; a
# registry that answers wrongly fails it and names why, so a moved suite or a
# wrong key cannot pass as "offline" forever. Each case starts from an empty
# cache. Arguments: the source root, the loopback_http helper and a case name;
# `--list` prints the case names, one a line.
set -euo pipefail

# case | registry | expected exit status | output must hold
cases=(
  "RegistryAnswers404|empty|1|FAIL: fetch-old-glibc: the package registry answered 404 Not Found for http://127.0.0.1:"
  "RegistryUnsigned|unsigned|1|FAIL: fetch-old-glibc: the package registry's signature check failed:"
  "RegistryRefusesConnections|refusing|77|fetch-old-glibc: the package registry cannot be reached: Could not connect to 127.0.0.1"
)

# shellcheck source=case_table.sh
source "$(dirname "${BASH_SOURCE[0]}")/case_table.sh"
case_table_list "$@"
root=${1:?source root}
helper=${2:?loopback_http helper}
name=${3:?case name}
case_table_row "$name"
work=$(mktemp -d "${TMPDIR:-/tmp}/old_glibc_fetch_test.XXXXXX")
trap 'rm -rf "$work"' EXIT
IFS='|' read -r _ registry want text <<<"$row"

# What the helper serves: nothing, or a Release file without a signature.
site=$work/site
mkdir -p "$site/debian/dists/bullseye"
if [[ $registry == unsigned ]]; then
  printf 'Origin: Debian\nSuite: bullseye\nCodename: bullseye\nArchitectures: amd64 i386\nComponents: main\n' \
    >"$site/debian/dists/bullseye/Release"
fi
serve=("$site")
[[ $registry == refusing ]] && serve=(--refuse)

# The host and library are never reached: the fetch ends first.
status=0
output=$(QUENXA_CACHE=$work/cache "$helper" "${serve[@]}" bash -c \
  'QUENXA_DEBIAN_MIRROR=http://127.0.0.1:$LOOPBACK_PORT/debian exec "$@"' _ \
  "$root/tests/platform/run_under_old_glibc.sh" "$root/scripts/fetch-old-glibc.sh" \
  "$work/no_host" "$work/no_library.so" x86_64-linux-gnu "$work/no_probe" 2>&1) || status=$?
if ((status != want)) || ! grep -qF -- "$text" <<<"$output"; then
  echo "FAIL $name: exit $status (want $want), output must hold \"$text\":"
  sed 's/^/  /' <<<"$output"
  exit 1
fi
echo "ok   $name"
