# Shared by ./run and ./test: installs Debian packages and locales on demand.

as_root() {
  if [[ $(id -u) -eq 0 ]]; then "$@"
  elif command -v sudo >/dev/null; then sudo "$@"
  else echo "need root to run: $*" >&2; return 1
  fi
}

# install_packages [--no-install-recommends] PACKAGE...
install_packages() {
  local options=() missing=()
  if [[ ${1-} == --no-install-recommends ]]; then
    options+=("$1")
    shift
  fi
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0
  echo "installing: ${missing[*]}" >&2
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${options[@]}" "${missing[@]}" >/dev/null
}

ensure_locales() {
  local name
  for name in "$@"; do
    locale -a 2>/dev/null | grep -qix "${name/UTF-8/utf8}" && continue
    as_root localedef -i "${name%%.*}" -f UTF-8 "$name"
  done
}
