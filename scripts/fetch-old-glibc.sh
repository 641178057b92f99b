#!/usr/bin/env bash
# Downloads Debian bullseye's C library (glibc 2.31) for amd64 and i386 into a
# cache outside the repository and unpacks it there; nothing is installed and
# the system's package sources are left alone. Prints the unpacked root.
# Exit status: 0 ready, 77 the package registry could not be reached, else failure.
# Usage: scripts/fetch-old-glibc.sh
set -euo pipefail

suite=bullseye
mirror=${QUENXA_DEBIAN_MIRROR:-http://deb.debian.org/debian}
cache=${QUENXA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quenxa}/glibc-$suite
root=$cache/root

ready() {
  for arch_dir in x86_64-linux-gnu i386-linux-gnu; do
    compgen -G "$root/$arch_dir/lib/$arch_dir/ld-*.so" >/dev/null || return 1
  done
}

# One fetch at a time: both architectures' tests may ask at once.
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9

if ready; then
  echo "$root"
  exit 0
fi

for tool in apt-get dpkg-deb; do
  command -v "$tool" >/dev/null || { echo "fetch-old-glibc: $tool is missing" >&2; exit 1; }
done

apt_dir=$cache/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.d" "$cache/debs"
: >"$apt_dir/status"  # nothing installed: the suite's own versions are the candidates
echo "deb [arch=amd64,i386 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $suite main" \
  >"$apt_dir/sources.list"
apt_options=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/sources.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "Dir::State::status=$apt_dir/status"
  -o "APT::Architecture=amd64"
  -o "APT::Architectures::=amd64" -o "APT::Architectures::=i386"
  -o "Acquire::Languages=none"
  -o "APT::Sandbox::User=root"
  -o "Debug::NoLocking=1"
)

if ! apt-get "${apt_options[@]}" -qq update >"$cache/update.log" 2>&1 ||
   grep -qE '^(W|E): (Failed to fetch|Some index files failed)' "$cache/update.log"; then
  cat "$cache/update.log" >&2
  echo "fetch-old-glibc: the package registry cannot be reached" >&2
  exit 77
fi

cd "$cache/debs"
rm -f ./*.deb
if ! apt-get "${apt_options[@]}" -qq download libc6:amd64 libc6:i386 >"$cache/download.log" 2>&1; then
  cat "$cache/download.log" >&2
  echo "fetch-old-glibc: the packages could not be downloaded" >&2
  if grep -q 'Failed to fetch' "$cache/download.log"; then exit 77; fi
  exit 1
fi

rm -rf "$root"
mkdir -p "$root/x86_64-linux-gnu" "$root/i386-linux-gnu"
for deb in ./libc6_*_amd64.deb ./libc6_*_i386.deb; do
  [[ -f $deb ]] || { echo "fetch-old-glibc: $deb missing after download" >&2; exit 1; }
done
dpkg-deb -x ./libc6_*_amd64.deb "$root/x86_64-linux-gnu"
dpkg-deb -x ./libc6_*_i386.deb "$root/i386-linux-gnu"
ready || { echo "fetch-old-glibc: no loader in the unpacked packages" >&2; exit 1; }
echo "$root"
