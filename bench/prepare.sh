# Sourced by the benchmark scripts: sets root, build and results, and sets
# up, builds and makes the corpus first, as needed. BUILD_DIR overrides build/.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build}
results=$build/bench-results

"$root/scripts/setup.sh"
source "$root/scripts/as-owner.sh"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" >/dev/null
"$root/scripts/make-corpus.sh" >/dev/null
mkdir -p "$results"
