#!/usr/bin/env bash
# Installs the Debian packages in scripts/packages.txt that are not installed
# yet: directly as root, otherwise through sudo.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
missing=()
while read -r pkg; do
  [[ -z "$pkg" || "$pkg" == \#* ]] && continue
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done < "$here/packages.txt"
((${#missing[@]})) || exit 0

echo "setup: installing ${missing[*]}" >&2
if [[ $(id -u) -eq 0 ]]; then
  as_root=(env)
elif ! command -v sudo >/dev/null; then
  echo "setup: sudo is not installed: run this as root, or have root run" \
       "'apt-get install ${missing[*]}' (or 'apt-get install sudo' and allow you to use it)" >&2
  exit 1
elif sudo -n true 2>/dev/null; then
  as_root=(sudo -n env)
elif { : </dev/tty; } 2>/dev/null; then
  as_root=(sudo env)  # sudo asks for the password on the terminal
else
  echo "setup: sudo needs a password and there is no terminal to type it in: run this once" \
       "from a terminal or as root, or allow yourself sudo without a password" >&2
  exit 1
fi
# sudo resets the environment, so the front end is set through env.
fail() {
  echo "setup: installing as root failed (see above): run this as root or as a user who may use sudo" >&2
  exit 1
}
"${as_root[@]}" DEBIAN_FRONTEND=noninteractive apt-get update -qq || fail
"${as_root[@]}" DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null || fail
