#!/usr/bin/env bash
# Writes the table that binds every C library call to the newest version an
# old glibc (the floor) already had, read from the installed libraries'
# dynamic symbol tables.
# Usage: glibc_floor_table.sh <floor, e.g. 2.17> <symver header> <versions header> <lib.so>...
#   symver header:   one .symver line per symbol whose default version is above
#                    the floor (force-included into the library's sources)
#   versions header: QUENXA_GLIBC_<name> "GLIBC_x.y" for those symbols and for
#                    the ones kept only for old programs, for the units that
#                    call an old version by name
# A symbol with no default version is kept only for programs linked long ago:
# a new link takes it from libc_nonshared.a or not at all. It gets no .symver
# line, so the library keeps the newest meaning: pthread_atfork from there
# hands glibc the library's DSO handle, and glibc drops the handlers at
# dlclose; the old exported one registers them for good.
set -euo pipefail
floor=$1 symver_out=$2 versions_out=$3
shift 3

for lib in "$@"; do
  objdump -T "$lib"
done | awk -v floor="$floor" -v symver_out="$symver_out.tmp" -v versions_out="$versions_out.tmp" '
  function newer(a, b,   pa, pb, n, i, x, y) {  # a > b as versions
    n = split(a, pa, "."); split(b, pb, ".")
    if (length(pb) > n) n = length(pb)
    for (i = 1; i <= n; i++) {
      x = (i in pa) ? pa[i] + 0 : 0; y = (i in pb) ? pb[i] + 0 : 0
      if (x != y) return x > y
    }
    return 0
  }
  $0 ~ /\*UND\*|\*ABS\*/ { next }
  {
    version = ""; hidden = 0
    for (i = 1; i < NF; i++) {
      if ($i ~ /^\(GLIBC_[0-9.]+\)$/) { version = substr($i, 8, length($i) - 8); hidden = 1 }
      else if ($i ~ /^GLIBC_[0-9.]+$/) { version = substr($i, 7) }
    }
    if (version == "") next
    name = $NF
    if (!hidden) default_version[name] = version
    if (!newer(version, floor) && (!(name in best) || newer(version, best[name]))) best[name] = version
    seen[name] = 1
  }
  END {
    print "/* Generated at build time from the installed C library; do not edit. */" > symver_out
    print "/* Generated at build time from the installed C library; do not edit. */" > versions_out
    print "#pragma once" > versions_out
    count = 0
    for (name in seen) {
      if (!(name in best)) continue
      if ((name in default_version) && !newer(default_version[name], floor)) continue
      if (name in default_version) printf "__asm__(\".symver %s,%s@GLIBC_%s\");\n", name, name, best[name] > symver_out
      printf "#define QUENXA_GLIBC_%s \"%s@GLIBC_%s\"\n", name, name, best[name] > versions_out
      count++
    }
    if (count == 0) { print "no symbol to rebind: wrong libraries?" > "/dev/stderr"; exit 1 }
  }'
mv "$symver_out.tmp" "$symver_out"
mv "$versions_out.tmp" "$versions_out"
