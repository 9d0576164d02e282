#!/usr/bin/env bash
# Builds the Debian package of the install rules with CPack and checks it
# without installing it on this system: lintian finds no error in it;
# extracted into a scratch root with dpkg -x, it holds the programs under
# /usr/lib/kavelin with their links in /usr/bin, a manual page for each, the
# module type, the desktop entries and the file managers' items in the
# system's folders (so a .kav opens after apt install with no step of the
# user's, and nothing of the package is left after apt remove), and every file
# the install writes; its Depends names the package of every library that the
# programs link and the package does not hold.
#   package-test.sh <build folder>
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kav-package-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "package-test: $*" >&2; exit 1; }
for tool in cpack dpkg-deb dpkg-shlibdeps lintian; do
  command -v "$tool" >/dev/null || fail "$tool is missing (Debian's dpkg-dev, cmake and lintian; scripts/setup.sh)"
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

# lintian, as Debian checks its own packages: any error fails the test; what
# it says is printed in every case.
lintian_status=0
lintian --fail-on error "$deb" >"$work/lintian.txt" 2>&1 || lintian_status=$?
echo "package-test: lintian on $(basename "$deb"):"
sed 's/^/  /' "$work/lintian.txt"
[[ $lintian_status -eq 0 ]] && ! grep -q '^E: ' "$work/lintian.txt" || fail "lintian finds errors (status $lintian_status)"

# Each program in /usr/bin has its manual page; the documents Debian asks for are there.
for program in kavplayer KavOrganizer KavOrgStub shellverbs kav-player-cmd kavdepot; do
  page="$root/usr/share/man/man1/$program.1.gz"
  [[ -f "$page" ]] || fail "no manual page for $program"
  # roff writes each '-' of the name as '\-'.
  name_line=$(zcat "$page" | sed -n '/^\.SH NAME$/{n;p;q}')
  escaped=$(sed 's/-/\\-/g' <<<"$program")
  [[ "$name_line" == "$escaped \\- "?* ]] || fail "the manual page of $program has no NAME line: $name_line"
done
for file in usr/share/doc/kavelin/copyright usr/share/doc/kavelin/changelog.gz; do
  [[ -f "$root/$file" ]] || fail "the package lacks /$file"
done

# The module type and what opens it, system-wide: the association of .kav files
# with KavOrgStub, the organizer's menu entry, and the file managers' items
# (KDE's service menus, the GNOME family's actions), each naming the program
# bare, as simple launchers such as xdg-open's generic mode read it.
entry() { grep -q -x -F -- "$2" "$root/usr/share/$1" || fail "/usr/share/$1 lacks the line $2"; }
entry applications/kavelin-kavorgstub.desktop 'Exec=/usr/bin/KavOrgStub %f'
entry applications/kavelin-kavorgstub.desktop 'MimeType=application/x-kav-module;'
entry applications/kavelin-organizer.desktop 'Exec=/usr/bin/KavOrganizer'
entry kio/servicemenus/kavelin-shellverbs.desktop 'Exec=/usr/bin/shellverbs --invoke 0 %F'
entry kio/servicemenus/kavelin-shellverbs.desktop 'Exec=/usr/bin/shellverbs --invoke 1 %F'
entry file-manager/actions/kavelin-shellverbs-play.desktop 'Exec=/usr/bin/shellverbs --invoke 0 %F'
entry file-manager/actions/kavelin-shellverbs-push.desktop 'Exec=/usr/bin/shellverbs --invoke 1 %F'
for desktop in kavelin-kavorgstub kavelin-organizer; do
  desktop-file-validate "$root/usr/share/applications/$desktop.desktop" >"$work/validate.txt" 2>&1 \
    || { cat "$work/validate.txt" >&2; fail "$desktop.desktop is no valid desktop entry"; }
done
# Installing the package makes the system's caches know the type: shared-mime-info's
# and desktop-file-utils' triggers do this on the system; here they run on a copy.
mkdir -p "$work/share/mime"
cp -r "$root/usr/share/mime/packages" "$work/share/mime/"
cp -r "$root/usr/share/applications" "$work/share/"
update-mime-database "$work/share/mime" >/dev/null 2>&1
update-desktop-database "$work/share/applications"
grep -q -x 'application/x-kav-module' "$work/share/mime/types" || fail "the MIME database does not learn the type"
grep -q -x 'application/x-kav-module=kavelin-kavorgstub.desktop;' "$work/share/applications/mimeinfo.cache" \
  || fail "the applications' cache does not open the type with KavOrgStub"
# No maintainer scripts: nothing runs ldconfig for the package's private
# libraries, and apt remove leaves nothing of the package behind.
dpkg-deb -e "$deb" "$work/control"
for script in preinst postinst prerm postrm; do
  [[ ! -e "$work/control/$script" ]] || fail "the package has a $script: $(cat "$work/control/$script")"
done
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
