#!/usr/bin/env bash
# Builds the Debian package of the desktop app from a build tree.
# Usage: scripts/package-deb.sh BUILD_DIR OUT_DIR
set -euo pipefail
umask 022

build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
packaging="$here/apps/desktop/packaging"

desktop="$build/apps/desktop/backend/larkspan-desktop"
mcp="$build/apps/larkspan-mcp/larkspan-mcp"
for program in "$desktop" "$mcp"; do
    [[ -x "$program" ]] || { echo "package-deb: $program is not built" >&2; exit 1; }
done
version=$(sed -n 's/^ *"version": *"\([^"]*\)".*/\1/p' "$here/apps/desktop/backend/larkspan.conf.json" | head -n 1)
arch=$(dpkg --print-architecture)

if grep -q '^LARKSPAN_DESKTOP_TEST_HOOKS:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
    echo "package-deb: warning: this build has test hooks; configure a release build with -DLARKSPAN_BUILD_TESTS=OFF" >&2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage="$work/root"
mkdir -m 0755 "$stage"
install -D -m 0755 "$desktop" "$stage/usr/bin/larkspan-desktop"
install -D -m 0755 "$mcp" "$stage/usr/bin/larkspan-mcp"
install -D -m 0644 "$packaging/larkspan.desktop" "$stage/usr/share/applications/larkspan.desktop"
install -D -m 0644 "$here/apps/desktop/ui/public/larkspan.svg" \
    "$stage/usr/share/icons/hicolor/scalable/apps/larkspan.svg"
doc="$stage/usr/share/doc/larkspan-desktop"
install -D -m 0644 "$here/README.md" "$doc/README.md"
install -D -m 0644 "$packaging/copyright" "$doc/copyright"
# A native package's changelog, dated by the last commit so the same tree packs the same bytes.
when=${SOURCE_DATE_EPOCH:-$(git -C "$here" log -1 --format=%ct 2>/dev/null || date +%s)}
printf '%s\n' "larkspan-desktop ($version) unstable; urgency=medium" "" "  * Release $version." "" \
    " -- $(sed -n 's/^Maintainer: //p' "$packaging/control.in")  $(LC_ALL=C date -u -R -d "@$when")" |
    gzip -9n >"$doc/changelog.gz"
chmod 0644 "$doc/changelog.gz"
strip --strip-unneeded --remove-section=.comment --remove-section=.note \
    "$stage/usr/bin/larkspan-desktop" "$stage/usr/bin/larkspan-mcp"

# Depends from the libraries the programs link (with their versions), plus what they start or
# load at run time: git, libcurl and libcrypto (the server opens them on first use, so no link of
# its names them).
mkdir -p "$work/debian"
printf 'Source: larkspan\n\nPackage: larkspan-desktop\nArchitecture: any\n' >"$work/debian/control"
shlibs=$(cd "$work" && dpkg-shlibdeps -O -e"$stage/usr/bin/larkspan-desktop" -e"$stage/usr/bin/larkspan-mcp" 2>/dev/null |
    sed -n 's/^shlibs:Depends=//p')
[[ -n "$shlibs" ]] || { echo "package-deb: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
# libcurl is named once: the desktop links it, the server opens it on first use.
[[ ", $shlibs" == *", libcurl4"* ]] || shlibs="$shlibs, libcurl4"
[[ ", $shlibs" == *", libssl3"* ]] || shlibs="$shlibs, libssl3"
rm -rf "$work/debian"
mkdir -p "$stage/DEBIAN"
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@SHLIBS@/$shlibs/" \
    "$packaging/control.in" >"$stage/DEBIAN/control"
(cd "$stage" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$stage/DEBIAN/md5sums"
size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
echo "Installed-Size: $size" >>"$stage/DEBIAN/control"

package="$out/larkspan-desktop_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zgzip -z9 --build "$stage" "$package.part" >/dev/null
mv "$package.part" "$package"
echo "$package"
