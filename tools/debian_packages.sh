# Sourced by the build scripts: installs missing Debian packages when run as root, otherwise
# prints the apt-get line that would.
#
#   need_packages WHAT PACKAGE...   returns 1 (after the message) when a package is missing and
#                                   cannot be installed here.

package_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q '^install ok installed$'
}

need_packages() {
  local what=$1
  shift
  local missing=()
  local p
  if ! command -v dpkg-query >/dev/null; then
    echo "$what: not a Debian system; install by hand: $*" >&2
    return 0
  fi
  for p in "$@"; do
    package_installed "$p" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "$what: installing ${missing[*]}" >&2
    DEBIAN_FRONTEND=noninteractive apt-get update -q &&
      DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
    return
  fi
  echo "$what: missing Debian packages; install them with:" >&2
  echo "  sudo apt-get install ${missing[*]}" >&2
  return 1
}

# Parallel jobs: the processors, at most $1 (default 6), or $JOBS when set.
bounded_jobs() {
  local cap=${1:-6}
  local n
  n=$(nproc 2>/dev/null || echo 1)
  [ "$n" -gt "$cap" ] && n=$cap
  echo "${JOBS:-$n}"
}
