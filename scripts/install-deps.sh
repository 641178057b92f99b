#!/usr/bin/env bash
# Installs the packages the build needs, only when some are missing, on
# Debian and its derivatives (dpkg and apt-get). Where they cannot be
# installed (no apt-get, a name this release does not have, neither root nor
# a sudo that runs without a password) it names them and goes on: a later
# step that lacks a tool says so itself. On other systems (no dpkg-query) it
# can neither check nor install: it says so, lists what the build needs and
# asks for nothing (no sudo, no package tool).
set -euo pipefail

packages=(
  build-essential cmake g++-multilib lib32z1-dev zlib1g-dev
  googletest nlohmann-json3-dev
  clang clang-format libclang-rt-14-dev binutils
  libbenchmark-dev libssl-dev libgmp-dev libspdlog-dev
  procps zip unzip locales
  debian-archive-keyring
)

if ! command -v dpkg-query >/dev/null; then
  echo "install-deps: serves Debian and its derivatives (dpkg, apt-get); without dpkg-query it cannot check or" \
    "install packages here. The build needs (Debian names): ${packages[*]}; and the ru_RU.UTF-8 locale for the" \
    "locale tests. Going on with what this machine has" >&2
  exit 0
fi

missing_now() {
  missing=()
  local p
  for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
}

# Root, or a sudo that runs without asking (-n: a password prompt would hang
# a run nobody watches). Asked only once there is something to do: a user
# whose machine has everything never meets sudo.
as_root=()
can_be_root=
find_root() {
  [[ -z $can_be_root ]] || return 0
  can_be_root=1
  if [[ $(id -u) -ne 0 ]]; then
    if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
      as_root=(sudo -n)
    else
      can_be_root=0
    fi
  fi
}

apt_install() { "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@"; }

missing_now
if ((${#missing[@]})); then
  why=""
  find_root
  if ! command -v apt-get >/dev/null; then
    why="no apt-get"
  elif ((!can_be_root)); then
    why="not root, and no sudo that runs without a password"
  else
    echo "Installing: ${missing[*]}"
    "${as_root[@]}" apt-get update -qq || true
    # One name this release lacks fails the whole install: then one by one,
    # so the rest still go in.
    if ! apt_install "${missing[@]}"; then
      for p in "${missing[@]}"; do apt_install "$p" || true; done
    fi
    missing_now
    why="apt-get could not install them"
  fi
  if ((${#missing[@]})); then
    echo "install-deps: could not install: ${missing[*]} ($why); going on with what this machine has" >&2
  fi
fi

# A locale whose decimal separator is a comma, for the tests that numbers are
# read and written the same whatever the locale. Without it they are skipped.
if ! locale -a 2>/dev/null | grep -qix 'ru_RU\.utf-\?8'; then
  echo "Generating the ru_RU.UTF-8 locale"
  find_root
  "${as_root[@]}" localedef -i ru_RU -f UTF-8 ru_RU.UTF-8 ||
    echo "warning: could not generate ru_RU.UTF-8; the locale tests will be skipped" >&2
fi
