#!/bin/sh
# Compiler launcher for the targets that make a precompiled header: runs the
# compile, then writes HEADER.pch.sum beside the header, which ccache hashes
# instead of the header (CCACHE_PCH_EXTSUM). The header names the folder it
# was built in, so its own checksum differs in every clone and no unit
# compiled with it would come from the cache; the .sum holds what the header
# is made of: the command without the checkout's folder name, and the
# contents of every file the compiler read (their names may be relative or
# not; the units' own dependency lists name them for ccache).
out= dep= prev=
for a in "$@"; do
  case $prev in
    -o) out=$a ;;
    -MF) dep=$a ;;
  esac
  prev=$a
done
case $out in
  *.pch) ;;
  *) exec "$@" ;;
esac
rm -f "$out.sum"
"$@" || exit
[ -n "$dep" ] && [ -f "$dep" ] || exit 0
base=${CCACHE_BASEDIR:-}
# Folder names as ccache takes them: relative to the checkout.
strip_base() {
  awk -v base="$base/" 'base != "/" {
    while ((i = index($0, base)) > 0) $0 = substr($0, 1, i - 1) substr($0, i + length(base))
  } { print }'
}
{
  printf '%s\n' "$@"
  # The make rule's prerequisites, one a line ("\ " is a space in a name).
  sed -e ':a' -e '/\\$/{N;s/\\\n//;ba' -e '}' "$dep" | sed -e 's/^[^:]*: *//' -e 's/\\ /\x01/g' |
    tr -s ' \t' '\n\n' | tr '\001' ' ' | sed '/^$/d' |
    tr '\n' '\0' | xargs -0 sha256sum -- | cut -d ' ' -f 1
} | strip_base | sha256sum >"$out.sum.tmp" && mv -f "$out.sum.tmp" "$out.sum"
