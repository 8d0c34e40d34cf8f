# Sourced, after scripts/setup.sh, by the scripts that build. Run through
# sudo by the user who owns the tree, they go on as that user: only apt-get
# needs root, and a build/ made by root would stop that user's next plain
# run. Expects root and build to be set.
if [[ $(id -u) -eq 0 && -n ${SUDO_USER:-} && $SUDO_USER != root &&
      $(stat -c %U "$root") == "$SUDO_USER" ]]; then
  exec sudo -u "$SUDO_USER" env ${BUILD_DIR:+BUILD_DIR="$BUILD_DIR"} "$0" "$@"
fi
for dir in "$build" "$build-asan"; do
  if [[ -e $dir && ! -w $dir ]]; then
    echo "$(basename "$0"): $dir belongs to $(stat -c %U "$dir") (left by a run as root?):" \
         "remove it ('sudo rm -rf $dir') and run again" >&2
    exit 1
  fi
done
