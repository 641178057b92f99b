#!/usr/bin/env bash
# scripts/install-deps.sh run with a PATH of stand-in tools only, so the
# machine's packages and locales are never touched. Where it cannot install
# (no apt-get, the tool fails, neither root nor a sudo that runs without a
# password) it names what it could not install in one line and exits 0;
# where it can, it installs, as root or through sudo. Without dpkg-query
# (another family of systems) it says which systems it serves, asks for
# nothing and exits 0.
# Arguments: the source root and a case name; `--list` prints the case
# names, one a line.
set -euo pipefail

# The packages the stand-in dpkg-query reports missing at the start, unless
# a case says otherwise (in the order of the script's list).
absent="cmake googletest libclang-rt-14-dev"

# case | stderr must hold (extended regex) | installed afterwards | sudo
# ("never": no call of sudo at all; empty: not checked)
cases=(
  "RootInstalls||$absent"
  "SudoInstalls||$absent"
  "AllInstalled||"
  "NotRootNothingMissing|||never"
  "AptGetFails|^install-deps: could not install: $absent \(|"
  "AptGetLacksOneName|^install-deps: could not install: libclang-rt-14-dev \(|cmake googletest"
  "NoAptGet|^install-deps: could not install: $absent \(|"
  "NoDpkgQuery|^install-deps: serves Debian and its derivatives .* build-essential .* debian-archive-keyring||never"
  "NoDpkgQueryNotRoot|^install-deps: serves Debian and its derivatives||never"
  "NotRootNoSudo|^install-deps: could not install: $absent \(|"
  "SudoNeedsPassword|^install-deps: could not install: $absent \(|"
  "LocaleCannotBeGenerated|could not generate ru_RU.UTF-8|"
)

# shellcheck source=case_table.sh
source "$(dirname "${BASH_SOURCE[0]}")/case_table.sh"
case_table_list "$@"
root=${1:?source root}
name=${2:?case name}
case_table_row "$name"
work=$(mktemp -d "${TMPDIR:-/tmp}/install_deps_test.XXXXXX")
trap 'rm -rf "$work"' EXIT
bin=$work/bin state=$work/state
mkdir -p "$bin" "$state"
bash_path=$(type -P bash)
# The only real tools on the PATH: what the script and sudo run.
for tool in bash env grep true; do ln -s "$(type -P "$tool")" "$bin/$tool"; done
echo "$absent" | tr ' ' '\n' >"$state/absent"
: >"$state/installed"
: >"$state/unknown"

stub() {
  {
    echo "#!$bash_path"
    echo "state=$state"
    cat
  } >"$bin/$1"
  chmod +x "$bin/$1"
}
as_user() { echo "[[ \$1 == -u ]] && echo $1" | stub id; }
# Installed: not absent at the start, or installed since.
stub_dpkg_query() {
  stub dpkg-query <<'EOF'
p=${!#}
if grep -qx -- "$p" "$state/installed" || ! grep -qx -- "$p" "$state/absent"; then
  printf 'install ok installed'
else
  echo "dpkg-query: no packages found matching $p" >&2
  exit 1
fi
EOF
}
# Like apt-get: only root may change the system; one unknown name fails the
# whole install.
stub_apt_get() {
  stub apt-get <<'EOF'
if [[ $(id -u) != 0 && -z ${STUB_SUDO:-} ]]; then
  echo "E: Could not open lock file - open (13: Permission denied)" >&2
  exit 100
fi
[[ $* == *update* ]] && exit 0
names=()
for a in "$@"; do
  [[ $a == -* || $a == install ]] && continue
  if grep -qx -- "$a" "$state/unknown"; then
    echo "E: Unable to locate package $a" >&2
    exit 100
  fi
  names+=("$a")
done
printf '%s\n' "${names[@]}" >>"$state/installed"
EOF
}
stub_apt_get_failing() { printf 'echo "E: apt-get stand-in fails" >&2\nexit 100\n' | stub apt-get; }
# Runs the command as root when asked with -n; never prompts. Each call is
# noted in the state's sudo file.
stub_sudo() {
  stub sudo <<'EOF'
echo "sudo $*" >>"$state/sudo"
[[ $1 == -n ]] || { echo "sudo: would prompt for a password" >&2; exit 1; }
shift
STUB_SUDO=1 exec "$@"
EOF
}
stub_sudo_needing_password() { printf 'echo "sudo: a password is required" >&2\nexit 1\n' | stub sudo; }
stub_locale() { printf 'echo C; echo C.utf8; echo POSIX; %s\n' "${1:-echo ru_RU.utf8}" | stub locale; }
stub_localedef() { printf 'echo "localedef: cannot write" >&2\nexit 1\n' | stub localedef; }
all_tools() {
  stub_dpkg_query
  stub_apt_get
  stub_locale
  stub_localedef
}

case_RootInstalls() { all_tools; as_user 0; }
case_SudoInstalls() { all_tools; as_user 1000; stub_sudo; }
case_AllInstalled() { all_tools; as_user 0; : >"$state/absent"; }
case_NotRootNothingMissing() { all_tools; as_user 1000; stub_sudo; : >"$state/absent"; }
case_AptGetFails() { all_tools; as_user 0; stub_apt_get_failing; }
case_AptGetLacksOneName() { all_tools; as_user 0; echo libclang-rt-14-dev >"$state/unknown"; }
case_NoAptGet() { all_tools; as_user 0; rm "$bin/apt-get"; }
# Another system: an apt-get it finds is never run (nothing is installed).
case_NoDpkgQuery() { all_tools; as_user 0; rm "$bin/dpkg-query"; }
# Another system with sudo at hand and the locale missing: still no sudo.
case_NoDpkgQueryNotRoot() { all_tools; as_user 1000; stub_sudo; rm "$bin/apt-get" "$bin/dpkg-query"; stub_locale :; }
case_NotRootNoSudo() { all_tools; as_user 1000; }
case_SudoNeedsPassword() { all_tools; as_user 1000; stub_sudo_needing_password; }
case_LocaleCannotBeGenerated() { all_tools; as_user 0; : >"$state/absent"; stub_locale :; }

IFS='|' read -r _ want_stderr want_installed want_sudo <<<"$row"
"case_$name"
status=0
PATH=$bin "$bash_path" "$root/scripts/install-deps.sh" >"$work/stdout" 2>"$work/stderr" </dev/null || status=$?
installed=$(tr '\n' ' ' <"$state/installed")
installed=${installed% }
lines=$(grep -c '^install-deps: could not install' "$work/stderr" || true)
want_lines=0
[[ $want_stderr == *"could not install"* ]] && want_lines=1
failures=()
((status == 0)) || failures+=("exit $status (want 0)")
[[ -z $want_stderr ]] || grep -qE -- "$want_stderr" "$work/stderr" || failures+=("stderr must hold /$want_stderr/")
((lines == want_lines)) || failures+=("$lines lines naming what was not installed (want $want_lines)")
[[ $installed == "$want_installed" ]] || failures+=("installed \"$installed\" (want \"$want_installed\")")
if [[ $want_sudo == never && -s $state/sudo ]]; then
  failures+=("sudo called: $(tr '\n' ';' <"$state/sudo") (want no call)")
fi
if ((${#failures[@]})); then
  echo "FAIL $name:"
  printf '  %s\n' "${failures[@]}"
  echo "  stdout:" && sed 's/^/    /' "$work/stdout"
  echo "  stderr:" && sed 's/^/    /' "$work/stderr"
  exit 1
fi
echo "ok   $name"
