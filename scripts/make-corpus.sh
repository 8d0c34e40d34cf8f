#!/usr/bin/env bash
# Builds the benchmark corpus: a kernel-sized input (exactly 15,507,237 bytes,
# the delivered kernel's size) of real MIPS32 big-endian code and data, the
# .text, .rodata and .data of the shared libraries in Debian's mips cross
# runtime packages, and its compressed form as the image tool would carry it.
#
#   build/corpus/kernel.bin    the input
#   build/corpus/kernel.lzma   the payload stream that loader-image --kernel would make of it
#   build/corpus/manifest.txt  package versions and the sha256 of both files
#   build/corpus/files.txt     the shared objects in order, each with its offset
#
# Idempotent: a finished corpus is reused as it is (remove build/corpus to
# build it afresh). Prints the package versions and both sha256 sums, so that
# a later run shows whether the Debian packages moved. BUILD_DIR overrides build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
out=$build/corpus
size=15507237

# The order is part of the corpus: packages as listed, files by path, and
# each file's sections as a kernel's loadable image holds them.
packages=(
  libc6-mips-cross
  libstdc++6-mips-cross
  libgcc-s1-mips-cross
  libgfortran5-mips-cross
  libgo21-mips-cross
  libgomp1-mips-cross
  libatomic1-mips-cross
  libobjc4-mips-cross
  libgphobos3-mips-cross
)
sections=(.text .rodata .data)

if [[ -f $out/manifest.txt && -f $out/kernel.bin && -f $out/kernel.lzma ]]; then
  cat "$out/manifest.txt"
  exit 0
fi

readelf=mips-linux-gnu-readelf
objcopy=mips-linux-gnu-objcopy
command -v $objcopy >/dev/null || { echo "make-corpus: $objcopy missing: run scripts/setup.sh" >&2; exit 1; }

# The compressor is the image tool's own.
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
fi
cmake --build "$build" --target corpus-compress >/dev/null
compress=$build/bench/corpus/corpus-compress

work=$out/work
rm -rf "$work" "$out/manifest.txt"
mkdir -p "$work/debs" "$work/root"

# apt-get download works in the current directory; _apt cannot write under a
# root-owned build tree, so let it fetch into a world-writable temporary.
fetch=$(mktemp -d)
chmod 777 "$fetch"
download() { (cd "$fetch" && apt-get download -q "${packages[@]}" >/dev/null 2>"$fetch/err"); }
# A machine that never ran apt-get update has no package lists to download from.
if ! download && ! { { [[ $(id -u) -eq 0 ]] && apt-get update -qq >/dev/null 2>&1; } && download; }; then
  echo "make-corpus: apt-get download failed (run apt-get update once):" >&2
  cat "$fetch/err" >&2
  rm -rf "$fetch"
  exit 1
fi
mv "$fetch"/*.deb "$work/debs/"
rm -rf "$fetch"

manifest=$work/manifest.txt
{
  echo "corpus: $size bytes from the .text, .rodata and .data of these packages' shared libraries"
  for p in "${packages[@]}"; do
    deb=$(ls "$work/debs/${p}"_*.deb)
    printf '  %-26s %s\n' "$p" "$(dpkg-deb -f "$deb" Version)"
  done
} >"$manifest"

# Every section of every shared object, in order, then cut to size.
raw=$work/all.bin
: >"$raw"
offset=0
for p in "${packages[@]}"; do
  dir=$work/root/$p
  dpkg -x "$work/debs/${p}"_*.deb "$dir"
  while IFS= read -r f; do
    $readelf -h "$f" 2>/dev/null | grep -q 'Type:.*DYN' || continue
    for s in "${sections[@]}"; do
      # A section that the file lacks gives an empty part.
      $objcopy -O binary --only-section="$s" "$f" "$work/part.bin"
      cat "$work/part.bin" >>"$raw"
    done
    printf '%10d %s %s\n' "$offset" "$p" "${f#"$dir"/}" >>"$work/files.txt"
    offset=$(stat -c %s "$raw")
  done < <(find "$dir" -type f | LC_ALL=C sort)
done
have=$(stat -c %s "$raw")
if ((have < size)); then
  echo "make-corpus: the packages hold only $have bytes of sections, $size needed: add a package" >&2
  exit 1
fi
head -c "$size" "$raw" >"$work/kernel.bin"
"$compress" "$work/kernel.bin" "$work/kernel.lzma"

{
  echo "  (of $have bytes of sections, the first $size; files.txt lists them)"
  echo "kernel.bin  $(stat -c %s "$work/kernel.bin") bytes  sha256 $(sha256sum "$work/kernel.bin" | cut -d' ' -f1)"
  echo "kernel.lzma $(stat -c %s "$work/kernel.lzma") bytes  sha256 $(sha256sum "$work/kernel.lzma" | cut -d' ' -f1)"
} >>"$manifest"

# Finished: move into place, the manifest last, as it marks a whole corpus.
mv "$work/kernel.bin" "$work/kernel.lzma" "$work/files.txt" "$out/"
mv "$manifest" "$out/manifest.txt"
rm -rf "$work"
cat "$out/manifest.txt"
