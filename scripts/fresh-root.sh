#!/usr/bin/env bash
# Runs a command of this tree on a fresh machine: a Debian bookworm minbase
# root (plus git, ca-certificates and sudo), into which the committed HEAD is
# cloned, entered with chroot. The debootstrapped root is made once and kept
# as build/fresh-root/base.tar; every run unpacks it afresh, so packages that
# an earlier run installed are never there (remove the tarball to refresh it).
#
#   scripts/fresh-root.sh [--user] [COMMAND ARGS...]   (default: scripts/demo.sh)
#
# COMMAND runs in the clone, as root, or with --user as "newcomer", a user
# made in the root who may use sudo without a password. The mirror is the
# one this machine's apt uses. Needs root, debootstrap and the network:
# without any of them it says why, skips and exits 0. BUILD_DIR overrides
# build/; FRESH_ROOT_TIMEOUT (default 30m) bounds the command.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
cache=$build/fresh-root
run=$cache/run
suite=bookworm
user=""
if [[ ${1:-} == --user ]]; then
  user=newcomer
  shift
fi
(($#)) || set -- scripts/demo.sh

skip() {
  echo "fresh-root: skipped, $*" >&2
  exit 0
}

# The first deb source for the suite, from deb822 .sources files or sources.list.
find_mirror() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] || continue
    awk -v suite="$suite" 'BEGIN { RS = ""; FS = "\n" }
      {
        types = uris = suites = ""
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^Types:/) types = " " substr($i, 7) " "
          else if ($i ~ /^URIs:/) uris = substr($i, 6)
          else if ($i ~ /^Suites:/) suites = " " substr($i, 8) " "
        }
        gsub(/[ \t]+/, " ", types); gsub(/[ \t]+/, " ", suites)
        if (index(types, " deb ") && index(suites, " " suite " ")) {
          split(uris, u, " "); print u[1]; exit
        }
      }' "$f"
  done
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    sed -E 's/\[[^]]*\]//' |
    awk -v suite="$suite" '$1 == "deb" && $3 == suite { print $2 }'
}

[[ $(id -u) -eq 0 ]] || skip "it needs root (debootstrap, chroot and mounts): run it as root"
command -v debootstrap >/dev/null || skip "debootstrap is not installed (scripts/setup.sh installs it)"
mirror=$(find_mirror | head -n 1) || true  # a missing sources.list is no error
[[ -n $mirror ]] || skip "this machine's apt set-up names no mirror for $suite"
mirror=${mirror%/}
wget -q -T 20 -t 2 -O /dev/null "$mirror/dists/$suite/Release" ||
  skip "the mirror of this machine's apt set-up does not answer (no network?)"

mkdir -p "$cache"
exec 9>"$cache/lock"
flock -n 9 || { echo "fresh-root: another run holds $cache/lock" >&2; exit 1; }

# Nothing may stay mounted under the root: rm -rf would follow /dev.
mounts_under() { awk -v r="$1" '$2 == r || index($2, r "/") == 1 { print $2 }' /proc/self/mounts | sort -r; }
unmount_all() {
  local m
  for m in $(mounts_under "$run"); do
    umount "$m" 2>/dev/null || umount -l "$m"
  done
}
remove_run() {
  unmount_all
  if [[ -n $(mounts_under "$run") ]]; then
    echo "fresh-root: $run still has mounts; left in place" >&2
    return 1
  fi
  rm -rf --one-file-system "$run"
}
child=""
cleanup() {
  [[ -z $child ]] || { kill -TERM "$child" 2>/dev/null && wait "$child" 2>/dev/null; } || true
  remove_run || true
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
remove_run

# A container may give root neither mounts nor chroot: find out before debootstrap.
mkdir -p "$run"
{ mount -t tmpfs probe "$run" && umount "$run"; } 2>/dev/null ||
  skip "root may not mount file systems here"
chroot / true 2>/dev/null || skip "root may not chroot here"

if [[ ! -f $cache/base.tar ]]; then
  echo "fresh-root: debootstrap $suite minbase from $mirror (once; kept in $cache/base.tar)" >&2
  rm -rf --one-file-system "$cache/base.tmp"
  if ! debootstrap --variant=minbase --include=git,ca-certificates,sudo "$suite" "$cache/base.tmp" \
      "$mirror" >"$cache/debootstrap.log" 2>&1; then
    tail -n 20 "$cache/debootstrap.log" >&2
    echo "fresh-root: debootstrap failed (the whole log: $cache/debootstrap.log)" >&2
    exit 1
  fi
  tar -C "$cache/base.tmp" -cf "$cache/base.tar.tmp" .
  mv "$cache/base.tar.tmp" "$cache/base.tar"
  rm -rf --one-file-system "$cache/base.tmp"
fi

tar -C "$run" -xf "$cache/base.tar"
cp -L /etc/resolv.conf /etc/hosts "$run/etc/"
# sudo looks the host name up; an installed machine has it in /etc/hosts.
grep -qw "$(uname -n)" "$run/etc/hosts" || printf '127.0.1.1\t%s\n' "$(uname -n)" >>"$run/etc/hosts"
for m in proc sys dev dev/pts; do
  case $m in
    proc) mount -t proc proc "$run/proc" ;;
    sys) mount -t sysfs sysfs "$run/sys" ;;
    *) mount --bind "/$m" "$run/$m" ;;
  esac
done

home=/root
if [[ -n $user ]]; then
  home=/home/$user
  chroot "$run" useradd --create-home --shell /bin/bash "$user"
  echo "$user ALL=(ALL) NOPASSWD: ALL" >"$run/etc/sudoers.d/$user"
  chmod 0440 "$run/etc/sudoers.d/$user"
fi
git clone -q "$root" "$run$home/corvane"
[[ -z $user ]] || chroot "$run" chown -R "$user:" "$home/corvane"

as=()
[[ -z $user ]] || as=(runuser -u "$user" --)
echo "fresh-root: running '$*' in a fresh $suite root as ${user:-root}" \
     "(clone of $(git -C "$root" rev-parse --short HEAD))" >&2
start=$SECONDS
timeout --kill-after=30 "${FRESH_ROOT_TIMEOUT:-30m}" \
  chroot "$run" "${as[@]}" env -i HOME="$home" USER="${user:-root}" LANG=C.UTF-8 TERM=dumb \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  bash -c 'cd "$HOME/corvane" && exec "$@"' fresh-root "$@" </dev/null &
child=$!
status=0
wait "$child" || status=$?
child=""
echo "fresh-root: '$*' exited with $status after $((SECONDS - start)) s" >&2
exit "$status"
