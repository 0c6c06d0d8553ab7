#!/bin/sh
# Runs the compiler launcher with paths inside the build folder made
# relative to it. ccache rewrites the paths of the options it knows, but
# leaves those passed through -Xclang (clang's precompiled headers) whole:
# made relative, a clean clone somewhere else hashes them as the last one
# did and takes its objects from the cache.
prefix="$PWD/"
for arg; do
  shift
  case "$arg" in
    "$prefix"*) arg="${arg#"$prefix"}" ;;
  esac
  set -- "$@" "$arg"
done
exec "$@"
