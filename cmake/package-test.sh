#!/usr/bin/env bash
# Builds the Debian package of the install rules with CPack and checks it
# without installing it on this system: extracted into a scratch root with
# dpkg -x, it holds the programs under /usr/lib/kavelin with their links in
# /usr/bin, the module type and the desktop entries where the desktop finds
# them, and every file the install writes; its Depends names the package of
# every library that the programs link and the package does not hold.
#   package-test.sh <build folder>
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kav-package-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "package-test: $*" >&2; exit 1; }
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || fail "$tool is missing (Debian's dpkg-dev and cmake)"
done

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
shopt -s nullglob
debs=("$work"/out/kavelin_*.deb)
[[ ${#debs[@]} -eq 1 ]] || { cat "$work/cpack.log" >&2; fail "cpack made no single kavelin_*.deb"; }
deb=${debs[0]}

dpkg-deb -I "$deb" >"$work/info"
grep -q '^ Package: kavelin$' "$work/info" || fail "the package is not named kavelin"
depends=$(sed -n 's/^ Depends: //p' "$work/info")
[[ -n "$depends" ]] || fail "the package names no dependencies"

root="$work/root"
dpkg -x "$deb" "$root"
for program in kavplayer KavOrganizer KavOrgStub shellverbs kav-player-cmd kavdepot; do
  [[ -L "$root/usr/bin/$program" ]] || fail "no link /usr/bin/$program"
  [[ -x "$root/usr/bin/$program" ]] || fail "/usr/bin/$program leads nowhere in the package"
done
for file in usr/lib/kavelin/Plugins/depot.plg usr/lib/kavelin/kavPlayer.ini usr/share/mime/packages/kavelin-kav-module.xml \
  usr/share/kavelin/modules/light-and-lenses.kav; do
  [[ -f "$root/$file" ]] || fail "the package lacks /$file"
done
grep -q 'Exec="/usr/bin/KavOrgStub" %f' "$root/usr/share/applications/kavelin-kavorgstub.desktop" \
  || fail "the package's desktop entry does not name /usr/bin/KavOrgStub"
grep -q 'Exec="/usr/bin/KavOrganizer"' "$root/usr/share/applications/kavelin-organizer.desktop" \
  || fail "the package's organizer entry does not name /usr/bin/KavOrganizer"
! grep -rq --binary-files=text "$build" "$root/usr/share/applications" || fail "a desktop entry names the build folder"

# The same files as an install into /usr: what apt removes is all there is.
DESTDIR="$work/staged" cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 \
  || { cat "$work/install.log" >&2; fail "the staged install failed"; }
(cd "$work/staged" && find . \( -type f -o -type l \) | sort) >"$work/staged.txt"
(cd "$root" && find . \( -type f -o -type l \) | sort) >"$work/packed.txt"
diff -u "$work/staged.txt" "$work/packed.txt" >"$work/files.diff" || { cat "$work/files.diff" >&2; fail "the package's files are not the install's"; }

# Every library that an ELF file of the package needs and the package does
# not hold comes from a Debian package that Depends names.
provided=$(find "$root" -type f -name '*.so*' -printf '%f\n' | sort -u)
find "$root" -type f -print0 | while IFS= read -r -d '' file; do
  head -c 4 "$file" | grep -q $'\x7fELF' || continue
  readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' || true
done | sort -u >"$work/needed"
cache=$(/sbin/ldconfig -p)
names=$(echo "$depends" | tr ',|' '\n\n' | sed 's/^ *//; s/[ (].*//; s/:.*//' | sort -u)
while read -r library; do
  [[ -n "$library" ]] || continue
  grep -qx "$library" <<<"$provided" && continue
  # The file the dynamic linker takes for this machine's architecture, and the package that holds it.
  path=$(awk -v name="$library" '$1 == name && /x86-64|64bit/ { print $NF; exit }' <<<"$cache")
  [[ -n "$path" ]] || path=$(awk -v name="$library" '$1 == name { print $NF; exit }' <<<"$cache")
  owner=""
  for candidate in "$path" "$(readlink -f "$path" 2>/dev/null)" "/usr$path" "${path#/usr}"; do
    [[ -n "$candidate" ]] || continue
    owner=$( (dpkg -S "$candidate" 2>/dev/null || true) | sed -n '1s/:.*//p' | sed 's/,.*//')
    [[ -z "$owner" ]] || break
  done
  [[ -n "$owner" ]] || fail "no Debian package holds $library, which the programs link"
  grep -qx "$owner" <<<"$names" || fail "Depends names no package for $library ($owner): $depends"
done <"$work/needed"
echo "package-test: $(basename "$deb") holds the install and depends on $(wc -w <<<"$names") packages"
