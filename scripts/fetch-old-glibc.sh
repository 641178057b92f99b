#!/usr/bin/env bash
# Downloads Debian bullseye's C library (glibc 2.31) for amd64 and i386 into a
# cache outside the repository and unpacks it there; nothing is installed and
# the system's package sources are left alone. Prints the unpacked root.
# Exit status: 0 ready; 77 the package registry could not be reached at all
# (no name, no connection); 1 anything else, a registry that answers wrongly
# too (a moved suite, a missing signature or key). The last line on stderr
# says why.
# Usage: scripts/fetch-old-glibc.sh
set -euo pipefail

suite=bullseye
mirror=${QUENXA_DEBIAN_MIRROR:-http://deb.debian.org/debian}
cache=${QUENXA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quenxa}/glibc-$suite
root=$cache/root
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

fail() {
  echo "fetch-old-glibc: $1" >&2
  exit "${2:-1}"
}

# Why apt-get failed, from its messages (its log in $1, replayed first). An
# answer, however wrong, means the registry is there: only no answer at all
# is "offline".
fail_from_log() {
  local log=$1 line
  cat "$log" >&2
  # An error status reads "  404  Not Found [IP: ...]", under "Err:2 <file>".
  line=$(awk '/^Err:/ { file = $0; sub(/^Err:[0-9]+ /, "", file) }
              /  [1-5][0-9][0-9]  / { sub(/ *\[IP:.*/, ""); $1 = $1; print $0 (file ? " for " file : ""); exit }' "$log")
  [[ -z $line ]] || fail "the package registry answered $line"
  if line=$(grep -m1 -E 'NO_PUBKEY|EXPKEYSIG|is not signed|signatures (couldn.t be verified|were invalid)|Clearsigned file isn.t valid' "$log"); then
    fail "the package registry's signature check failed: ${line#[EW]: }"
  fi
  if line=$(grep -m1 -oE '(Could not resolve|Temporary failure resolving|Failed to connect|Could not connect|Connection timed out|Connection failed|Network is unreachable).*' "$log"); then
    fail "the package registry cannot be reached: $line" 77
  fi
  line=$(grep -m1 '^E: ' "$log" || true)
  fail "${2}${line:+: ${line#E: }}"
}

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
  command -v "$tool" >/dev/null || fail "$tool is missing"
done
[[ -r $keyring ]] || fail "$keyring is missing (package debian-archive-keyring)"

apt_dir=$cache/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.d" "$cache/debs"
: >"$apt_dir/status"  # nothing installed: the suite's own versions are the candidates
echo "deb [arch=amd64,i386 signed-by=$keyring] $mirror $suite main" \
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

# -q, not -qq: the error status of each failed file is in the log.
if ! apt-get "${apt_options[@]}" -q update >"$cache/update.log" 2>&1 ||
   grep -qE '^(W|E): (Failed to fetch|Some index files failed)' "$cache/update.log"; then
  fail_from_log "$cache/update.log" "the package lists could not be read"
fi

cd "$cache/debs"
rm -f ./*.deb
if ! apt-get "${apt_options[@]}" -q download libc6:amd64 libc6:i386 >"$cache/download.log" 2>&1; then
  fail_from_log "$cache/download.log" "the packages could not be downloaded"
fi

rm -rf "$root"
mkdir -p "$root/x86_64-linux-gnu" "$root/i386-linux-gnu"
for deb in ./libc6_*_amd64.deb ./libc6_*_i386.deb; do
  [[ -f $deb ]] || fail "$deb missing after download"
done
dpkg-deb -x ./libc6_*_amd64.deb "$root/x86_64-linux-gnu" || fail "dpkg-deb could not unpack the amd64 package"
dpkg-deb -x ./libc6_*_i386.deb "$root/i386-linux-gnu" || fail "dpkg-deb could not unpack the i386 package"
ready || fail "no loader in the unpacked packages"
echo "$root"
