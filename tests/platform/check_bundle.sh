#!/usr/bin/env bash
# Opens the add-in bundle as the platform does: MANIFEST.XML lists each
# library with its system and architecture, every listed file is in the
# archive and of that architecture, and each one loads from the unpacked
# archive into the platform double of its architecture.
# Usage: check_bundle.sh <bundle.zip> <x86_64 platform_demo> <i386 platform_demo>
set -euo pipefail
bundle=$1
declare -A host=([x86_64]=$2 [i386]=$3)
declare -A elf_machine=([x86_64]="Advanced Micro Devices X86-64" [i386]="Intel 80386")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

unzip -q "$bundle" -d "$work/unpacked"
manifest=$work/unpacked/MANIFEST.XML
[[ -f $manifest ]] || { echo "FAIL: no MANIFEST.XML in $bundle"; exit 1; }
grep -q '<bundle xmlns="http://v8.1c.ru/8.2/addin/bundle">' "$manifest" || fail "MANIFEST.XML is not an add-in bundle"

listed=()
while read -r line; do
  os=$(sed -n 's/.* os="\([^"]*\)".*/\1/p' <<<"$line")
  path=$(sed -n 's/.* path="\([^"]*\)".*/\1/p' <<<"$line")
  type=$(sed -n 's/.* type="\([^"]*\)".*/\1/p' <<<"$line")
  arch=$(sed -n 's/.* arch="\([^"]*\)".*/\1/p' <<<"$line")
  listed+=("$path")
  [[ $os == Linux && $type == native ]] || fail "$path: os=$os type=$type"
  file=$work/unpacked/$path
  if [[ ! -f $file ]]; then fail "$path is listed but not in the archive"; continue; fi
  machine=$(readelf -h "$file" | sed -n 's/^ *Machine: *//p')
  [[ $machine == "${elf_machine[$arch]:-?}" ]] || fail "$path: arch=$arch but the file is for '$machine'"
  if [[ -z ${host[$arch]:-} || ! -x ${host[$arch]} ]]; then fail "no host for $arch"; continue; fi
  if out=$(HOME=$work/home-$arch "${host[$arch]}" "$file" 2>&1) && grep -q 'CServer' <<<"$out"; then
    echo "$path ($arch): loaded from the unpacked bundle"
  else
    fail "$path ($arch) did not load: $(tail -3 <<<"$out")"
  fi
done < <(grep -o '<component [^>]*/>' "$manifest")

((${#listed[@]} == 2)) || fail "expected two components, found ${#listed[@]}"
for file in $(cd "$work/unpacked" && ls); do
  [[ $file == MANIFEST.XML ]] && continue
  [[ " ${listed[*]} " == *" $file "* ]] || fail "$file is in the archive but not in MANIFEST.XML"
done
exit $status
