#!/usr/bin/env bash
# Proves that the set-up's package list is complete: every file the builds found or used
# must belong to a Debian package that the list installs or pulls in through Depends and
# Pre-Depends. Recommends do not count: the set-up installs without them, so a file that
# only a recommended package brings works on this machine and fails on a fresh one.
#
# What a build found or used: the paths in its CMakeCache.txt (package folders, libraries,
# programs such as the compiler and chmcmd), the .pc files of its pkg-config modules, the
# headers its objects were compiled from, the libraries on its link lines, and the
# runtimes the compiler adds to a link with the build's sanitizer options (libFuzzer,
# AddressSanitizer, ...). Reads only the dpkg database: no network.
#
#   scripts/check_packages.sh BUILD_DIR... -- PACKAGE...
set -euo pipefail

dirs=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do dirs+=("$1"); shift; done
[ $# -gt 0 ] && shift
listed=("$@")
if [ ${#dirs[@]} -eq 0 ] || [ ${#listed[@]} -eq 0 ]; then
  echo "usage: $0 BUILD_DIR... -- PACKAGE..." >&2
  exit 2
fi
ROOT=$(cd "$(dirname "$0")/.." && pwd)
fail=0

# --- The closure of the list over the installed packages --------------------------------

declare -A installed deps providers
essential=()
# Fields are split at the unit separator: empty fields would merge at a tab.
while IFS=$'\x1f' read -r status name ess provides predeps depends; do
  [ "$status" = installed ] || continue
  installed[$name]=1
  deps[$name]="$predeps, $depends"
  [ "$ess" = yes ] && essential+=("$name")
  IFS=',' read -ra virtuals <<<"$provides"
  for v in "${virtuals[@]}"; do
    v=${v%%(*}; v=${v//[[:space:]]/}
    [ -n "$v" ] && providers[$v]+=" $name"
  done
done < <(dpkg-query -W -f=$'${db:Status-Status}\x1f${Package}\x1f${Essential}\x1f${Provides}\x1f${Pre-Depends}\x1f${Depends}\n')

# The installed packages that satisfy one name, into `sat`: the package itself and whatever
# provides it.
satisfiers() {
  sat=()
  local n=${1%%(*}
  n=${n//[[:space:]]/}
  n=${n%%:*}  # ":any", ":amd64"
  [ -n "$n" ] || return 0
  [ -n "${installed[$n]:-}" ] && sat+=("$n")
  sat+=(${providers[$n]:-})
  return 0
}

declare -A closure
queue=()
add() {
  local p
  for p in "$@"; do
    [ -n "${closure[$p]:-}" ] && continue
    closure[$p]=1
    queue+=("$p")
  done
}

for p in "${listed[@]}"; do
  [ -n "$p" ] || continue
  satisfiers "$p"
  if [ ${#sat[@]} -eq 0 ]; then
    echo "Package check: $p is in the list but not installed" >&2
    fail=1
  fi
  add "${sat[@]}"
done
# Essential packages are on every Debian system.
add "${essential[@]}"

i=0
while [ $i -lt ${#queue[@]} ]; do
  IFS=',' read -ra clauses <<<"${deps[${queue[$i]}]:-}"
  i=$((i + 1))
  for clause in "${clauses[@]}"; do
    # "a | b": any alternative that is installed satisfies it, so each one counts.
    IFS='|' read -ra alternatives <<<"$clause"
    for alt in "${alternatives[@]}"; do
      satisfiers "$alt"
      add "${sat[@]}"
    done
  done
done

# --- What the builds found and used -------------------------------------------------------

declare -A found_by  # path -> what found it
note() {
  local path=$1
  case $path in /*) ;; *) return 0 ;; esac
  case $path in "$ROOT"|"$ROOT"/*|"$build"|"$build"/*|"$probe_dir"/*) return 0 ;; esac
  [ -e "$path" ] || return 0
  [ -n "${found_by[$path]:-}" ] || found_by[$path]=$2
}

probe_dir=$(mktemp -d)
trap 'rm -rf "$probe_dir"' EXIT
checked_dirs=0
for dir in "${dirs[@]}"; do
  [ -f "$dir/CMakeCache.txt" ] || continue
  checked_dirs=$((checked_dirs + 1))
  build=$(cd "$dir" && pwd -P)
  name=$(basename "$build")
  pkgconfig=pkg-config
  compiler=
  modules=()
  while IFS= read -r line; do
    case $line in '//'*|'#'*|'') continue ;; esac
    key=${line%%=*}
    value=${line#*=}
    var=${key%%:*}
    type=${key#*:}
    case $value in *-NOTFOUND) continue ;; esac
    case $type in
      PATH)
        case $var in CMAKE_INSTALL_*) continue ;; esac
        # A package folder: the config file in it is what was found.
        base=${var%_DIR}
        if [ "$base" != "$var" ] && [ -f "$value/${base}Config.cmake" ]; then
          note "$value/${base}Config.cmake" "$name: $var"
        elif [ "$base" != "$var" ] && [ -f "$value/${base,,}-config.cmake" ]; then
          note "$value/${base,,}-config.cmake" "$name: $var"
        else
          note "$value" "$name: $var"
        fi
        ;;
      FILEPATH)
        note "$value" "$name: $var"
        [ "$var" = PKG_CONFIG_EXECUTABLE ] && pkgconfig=$value
        [ "$var" = CMAKE_CXX_COMPILER ] && compiler=$value
        ;;
      INTERNAL)
        case $var in
          CMAKE_COMMAND|CMAKE_CTEST_COMMAND) note "$value" "$name: $var" ;;
          *_MODULE_NAME) [ -n "$value" ] && modules+=("$value") ;;
        esac
        ;;
    esac
  done <"$build/CMakeCache.txt"

  for m in "${modules[@]}"; do
    pc=$("$pkgconfig" --path "$m" 2>/dev/null || true)
    [ -n "$pc" ] && note "$pc" "$name: pkg-config module $m"
  done

  # Headers, from the compiler's dependency files (written as objects are built).
  while IFS= read -r h; do
    note "$h" "$name: header"
  done < <(find "$build" -name '*.o.d' -exec cat {} + 2>/dev/null | tr ' \\' '\n\n' | grep '^/' | sort -u |
           xargs -r realpath -s -m --)

  # Libraries on the link lines, and the sanitizer options the links use.
  sanitize=()
  while IFS= read -r tok; do
    case $tok in
      -fsanitize=*) sanitize+=("$tok") ;;
      /*) note "$tok" "$name: link line" ;;
    esac
  done < <(find "$build" -name link.txt -exec cat {} + 2>/dev/null | tr ' ' '\n' | sort -u)

  # The runtimes the compiler adds to such a link, as the linker opens them.
  if [ -n "$compiler" ]; then
    src=$probe_dir/probe.cpp
    echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$src"
    case " ${sanitize[*]:-} " in *fuzzer*) ;; *) echo 'int main() { return 0; }' >>"$src" ;; esac
    if trace=$("$compiler" ${sanitize[@]+"${sanitize[@]}"} "$src" -o "$probe_dir/probe" -Wl,--trace 2>&1); then
      while IFS= read -r f; do
        note "$f" "$name: runtime of the link${sanitize[*]:+ with ${sanitize[*]}}"
      done < <(grep '^/' <<<"$trace" | sed 's/(.*//' | sort -u | xargs -r realpath -s -m --)
    else
      echo "Package check: $compiler cannot link a program with ${sanitize[*]:-no options} ($name):" >&2
      echo "$trace" | tail -n 5 >&2
      fail=1
    fi
  fi
done

if [ $checked_dirs -eq 0 ]; then
  echo "Package check: no configured build to check" >&2
  exit 1
fi

# --- Who owns each file -------------------------------------------------------------------

# Both the path as found and the file it leads to must come from the list: a development
# link (libfoo.so) exists only through its -dev package even when the library itself is
# pulled in by something else. A link into /etc/alternatives belongs to no package, so an
# unowned path is judged by its file alone. dpkg records some files under /lib and /bin, so
# each path is also asked for with /usr toggled.
mapfile -t paths < <(printf '%s\n' "${!found_by[@]}" | sort)
mapfile -t files < <(realpath -m -- "${paths[@]}")

variants() {
  var=("$1")
  case $1 in
    /usr/bin/*|/usr/sbin/*|/usr/lib/*|/usr/lib64/*) var+=("${1#/usr}") ;;
    /bin/*|/sbin/*|/lib/*|/lib64/*) var+=("/usr$1") ;;
  esac
}

asked=()
for p in "${paths[@]}" "${files[@]}"; do
  variants "$p"
  asked+=("${var[@]}")
done
declare -A owners
while IFS= read -r line; do
  case $line in diversion*) continue ;; esac
  file="/${line#*: /}"
  list=${line%%: /*}
  names=()
  for o in ${list//,/ }; do names+=("${o%%:*}"); done  # "libfoo:amd64"
  owners[$file]="${names[*]}"
done < <(dpkg-query -S "${asked[@]}" 2>/dev/null || true)

# The owners of one path, into `own`; whether one of them is in the closure.
owners_of() {
  own=()
  variants "$1"
  local v
  for v in "${var[@]}"; do own+=(${owners[$v]:-}); done
}
own_listed() {
  local o
  for o in "${own[@]}"; do [ -n "${closure[$o]:-}" ] && return 0; done
  return 1
}

# Failures are grouped by the packages the list misses, so one missing name reads as one line.
declare -A missing_first missing_count
for i in "${!paths[@]}"; do
  path=${paths[$i]}
  file=${files[$i]}
  what=${found_by[$path]}
  unlisted=()
  owned=
  owners_of "$path"
  if [ ${#own[@]} -gt 0 ]; then
    owned=1
    own_listed || unlisted+=("${own[@]}")
  fi
  if [ "$file" != "$path" ]; then
    owners_of "$file"
    if [ ${#own[@]} -gt 0 ]; then
      owned=1
      own_listed || unlisted+=("${own[@]}")
    fi
  fi
  if [ -z "$owned" ]; then
    echo "Package check: $path ($what) belongs to no Debian package" >&2
    fail=1
  elif [ ${#unlisted[@]} -gt 0 ]; then
    key=$(printf '%s\n' "${unlisted[@]}" | sort -u | paste -sd' ')
    [ -n "${missing_first[$key]:-}" ] || missing_first[$key]="$path ($what)"
    missing_count[$key]=$(( ${missing_count[$key]:-0} + 1 ))
    fail=1
  fi
done
for key in "${!missing_first[@]}"; do
  more=$(( missing_count[$key] - 1 ))
  echo "Package check: the set-up's list does not pull in $key, which the builds used:" \
       "${missing_first[$key]}$([ $more -gt 0 ] && echo " and $more more files")" >&2
done

if [ $fail -eq 0 ]; then
  echo "Package check: the ${#paths[@]} files the builds found or used all come from the set-up's list"
else
  echo "Package check: add the missing packages to scripts/setup.sh (not their Recommends: the set-up skips them)" >&2
fi
exit $fail
