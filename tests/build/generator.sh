#!/usr/bin/env bash
# A checkout configured on a machine that had no ninja yet (a fresh machine,
# before scripts/install-deps brought it) keeps building after a pull changes
# CMakeLists.txt and ninja is there: the build folder keeps its generator.
set -euo pipefail
src=${1:?usage: generator.sh SOURCE_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "generator: $*" >&2; exit 1; }

command -v ninja >/dev/null || { echo "generator: ninja is not installed; nothing to tell apart"; exit 77; }

# The checkout, as git has it (with what is not committed yet).
mkdir "$work/src"
git -C "$src" ls-files -co --exclude-standard -z | (cd "$src" && xargs -0 cp --parents -t "$work/src")

# A PATH without ninja: every other command of the machine.
mkdir "$work/bin"
for dir in /usr/local/bin /usr/bin /usr/sbin; do
  for tool in "$dir"/*; do
    name=${tool##*/}
    [[ $name == ninja || -e $work/bin/$name ]] || ln -s "$tool" "$work/bin/$name"
  done
done

build=$work/src/build
PATH=$work/bin make -s -C "$work/src" build/.configured >"$work/log" 2>&1 || { cat "$work/log"; fail "the first configure failed"; }
grep -qx 'CMAKE_GENERATOR:INTERNAL=Unix Makefiles' "$build/CMakeCache.txt" || fail "the first configure did not use Unix Makefiles"

# A pull changes CMakeLists.txt; ninja is there now.
sleep 1
touch "$work/src/CMakeLists.txt"
make -s -C "$work/src" build/.configured >"$work/log" 2>&1 || { cat "$work/log"; fail "the configure after the pull failed"; }
cmake --build "$build" --target vorn_dragsource >"$work/log" 2>&1 || { cat "$work/log"; fail "the build after the pull failed"; }
echo "generator: the build folder kept Unix Makefiles and built again after CMakeLists.txt changed"
