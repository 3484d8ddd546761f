#!/usr/bin/env bash
# Checks what the compiler does not:
#   1. every C/C++ file of ours matches the .clang-format of its folder;
#   2. clang-tidy's cert-err33-c (a C library call whose result must be
#      checked or cast to void) finds nothing in our sources and headers.
# The second check reads the compile database of a finished build.
#   scripts/check-code.sh [BUILD_DIR]       (default: build)
# Fails naming the files at fault.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd -P)
build=${1:-build}
jobs=$(nproc)

for tool in clang-format clang-tidy; do
  if ! command -v "$tool" >/dev/null; then
    echo "check-code: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done

# Our files: the tracked ones. The fetched Lua source, the generated parser,
# moc/qrc and protobuf files all live in the build folder, untracked.
mapfile -d '' files < <(git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
if [ ${#files[@]} -eq 0 ]; then
  echo "check-code: no C/C++ files found (not a git checkout?)" >&2
  exit 1
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0

# ---- format
start=$SECONDS
mapfile -t unformatted < <(printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$jobs" \
  sh -c 'clang-format --dry-run --Werror "$1" >/dev/null 2>&1 || printf "%s\n" "$1"' _ | sort)
if [ ${#unformatted[@]} -gt 0 ]; then
  # The first file's lines show what differs (or why clang-format failed).
  clang-format --dry-run --Werror "${unformatted[0]}" 2>&1 | head -n 12 || true
  echo "check-code: ${#unformatted[@]} file(s) do not match their .clang-format (clang-format -i FILE mends one):"
  printf '  %s\n' "${unformatted[@]}"
  status=1
else
  echo "check-code: format of ${#files[@]} files: OK ($((SECONDS - start)) s)"
fi

# ---- cert-err33-c
start=$SECONDS
if [ ! -f "$build/compile_commands.json" ]; then
  echo "check-code: $build/compile_commands.json is missing: build first" >&2
  exit 1
fi
build=$(cd "$build" && pwd -P)
# The database's entries that are our own sources.
printf '%s\n' "${files[@]}" | sed "s|^|$root/|" | sort >"$tmp/ours"
sed -n 's/^ *"file": *"\(.*\)",\{0,1\}$/\1/p' "$build/compile_commands.json" | sort -u >"$tmp/database"
mapfile -t sources < <(comm -12 "$tmp/ours" "$tmp/database")
if [ ${#sources[@]} -eq 0 ]; then
  echo "check-code: none of our sources is in $build/compile_commands.json" >&2
  exit 1
fi
# Headers count where they are ours: the top folders that hold our files.
folders=$(printf '%s\n' "${files[@]}" | grep / | cut -d/ -f1 | sort -u | paste -sd'|')
header_filter="^$(printf '%s' "$root" | sed 's/[][\.*^$+?(){}|]/\\&/g')/($folders)/"

tidy_one() {
  local out
  out="$tmp/tidy.$(printf '%s' "$1" | md5sum | cut -c1-16)"
  # The build's own warning flags are the compiler's business, not this check's.
  if clang-tidy -p "$build" --quiet --checks='-*,cert-err33-c' --warnings-as-errors='cert-err33-c' \
       --header-filter="$header_filter" --extra-arg=-Wno-error --extra-arg=-Wno-unknown-warning-option \
       "$1" >"$out" 2>&1; then
    rm -f "$out"
  else
    printf '%s\n' "$1" >>"$out"  # the last line names the source
  fi
}
export -f tidy_one
export tmp build header_filter
printf '%s\0' "${sources[@]}" | xargs -0 -n 1 -P "$jobs" bash -c 'tidy_one "$1"' _

failed=("$tmp"/tidy.*)
if [ -e "${failed[0]}" ]; then
  # A header's finding comes once per source that includes it.
  findings=$(cat "${failed[@]}" | grep -E '(warning|error): .*\[cert-err33-c' | sort -u || true)
  if [ -n "$findings" ]; then
    printf '%s\n' "$findings"
    echo "check-code: $(printf '%s\n' "$findings" | wc -l) unchecked result(s) (cert-err33-c) in:"
    printf '%s\n' "$findings" | cut -d: -f1 | sort -u | sed "s|^$root/|  |"
  fi
  # clang-tidy failing without a finding could not read the source.
  for f in "${failed[@]}"; do
    if ! grep -q '\[cert-err33-c' "$f"; then
      cat "$f"
      echo "check-code: clang-tidy failed on $(tail -n 1 "$f" | sed "s|^$root/||")"
    fi
  done
  status=1
else
  echo "check-code: cert-err33-c over ${#sources[@]} sources: OK ($((SECONDS - start)) s)"
fi
exit $status
