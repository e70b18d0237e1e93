#!/usr/bin/env bash
# Builds the Debian package of the desktop app from a build tree.
# Usage: scripts/package-deb.sh BUILD_DIR OUT_DIR
set -euo pipefail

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

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
chmod 0755 "$stage"
install -D -m 0755 "$desktop" "$stage/usr/bin/larkspan-desktop"
install -D -m 0755 "$mcp" "$stage/usr/bin/larkspan-mcp"
install -D -m 0644 "$packaging/larkspan.desktop" "$stage/usr/share/applications/larkspan.desktop"
install -D -m 0644 "$here/apps/desktop/ui/public/larkspan.svg" \
    "$stage/usr/share/icons/hicolor/scalable/apps/larkspan.svg"
install -D -m 0644 "$here/README.md" "$stage/usr/share/doc/larkspan-desktop/README.md"
strip --strip-unneeded "$stage/usr/bin/larkspan-desktop" "$stage/usr/bin/larkspan-mcp" 2>/dev/null || true
mkdir -p "$stage/DEBIAN"
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" "$packaging/control.in" >"$stage/DEBIAN/control"
size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
echo "Installed-Size: $size" >>"$stage/DEBIAN/control"

package="$out/larkspan-desktop_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zgzip -z9 --build "$stage" "$package.part" >/dev/null
mv "$package.part" "$package"
echo "$package"
