#!/usr/bin/env bash
# Builds both release deliverables and writes the platform's add-in bundle:
# a ZIP archive with MANIFEST.XML and one library per architecture.
# BUILD_ROOT chooses where the build trees go (default: build/); the bundle
# is $BUILD_ROOT/quenxa-addin.zip.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build_root=${BUILD_ROOT:-$root/build}
jobs=${JOBS:-$(nproc)}
bundle=$build_root/quenxa-addin.zip

declare -A arch_of=([x86_64]=x86_64 [i386]=i386)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

components=""
for preset in x86_64 i386; do
  dir=$build_root/$preset
  cmake --preset "$preset" -B "$dir" >/dev/null
  cmake --build "$dir" -j "$jobs" --target quenxa >/dev/null
  lib=libquenxa${arch_of[$preset]}.so
  cp "$dir/$lib" "$stage/$lib"
  components+="  <component os=\"Linux\" path=\"$lib\" type=\"native\" arch=\"${arch_of[$preset]}\"/>"$'\n'
done

cat >"$stage/MANIFEST.XML" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<bundle xmlns="http://v8.1c.ru/8.2/addin/bundle">
${components}</bundle>
XML

rm -f "$bundle"
(cd "$stage" && zip -q -X "$bundle" MANIFEST.XML libquenxa*.so)
echo "$bundle"
