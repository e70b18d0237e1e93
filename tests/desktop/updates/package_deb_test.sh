#!/usr/bin/env bash
# The Debian package: built with dpkg-deb from this build tree, its file list, control
# fields (Depends as dpkg-shlibdeps derives it), desktop entry (the larkspan:// scheme
# handler), and lintian's verdict (no error).
# Usage: package_deb_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1 build_dir=$2
for tool in dpkg-deb dpkg dpkg-shlibdeps; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

package=$(bash "$source_dir/scripts/package-deb.sh" "$build_dir" "$work/out" 2>"$work/stderr") ||
    fail "package-deb.sh failed: $(cat "$work/stderr")"
[[ -f "$package" ]] || fail "no package was written"
[[ "$(basename "$package")" == larkspan-desktop_*_"$(dpkg --print-architecture)".deb ]] ||
    fail "unexpected package name $(basename "$package")"

listing=$(dpkg-deb -c "$package")
for path in ./usr/bin/larkspan-desktop ./usr/bin/larkspan-mcp \
    ./usr/share/applications/larkspan.desktop \
    ./usr/share/icons/hicolor/scalable/apps/larkspan.svg \
    ./usr/share/doc/larkspan-desktop/copyright ./usr/share/doc/larkspan-desktop/changelog.gz; do
    grep -q " $path\$" <<<"$listing" || fail "$path is not in the package"
done
grep -q '^-rwxr-xr-x root/root .* ./usr/bin/larkspan-desktop$' <<<"$listing" ||
    fail "larkspan-desktop is not an executable owned by root"
if grep -v '^d' <<<"$listing" | grep -vq ' ./usr/'; then
    fail "the package installs files outside /usr"
fi

[[ "$(dpkg-deb -f "$package" Package)" == larkspan-desktop ]] || fail "wrong Package field"
version=$(sed -n 's/^ *"version": *"\([^"]*\)".*/\1/p' "$source_dir/apps/desktop/backend/larkspan.conf.json" | head -n 1)
[[ "$(dpkg-deb -f "$package" Version)" == "$version" ]] || fail "Version is not $version"
depends=$(dpkg-deb -f "$package" Depends)
for want in 'libwebkit2gtk-4.1-0 (>= ' 'libsecret-1-0 (>= ' 'libc6 (>= ' 'libsqlite3-0 (>= ' \
    'libcurl4' 'git'; do
    [[ ", $depends" == *", $want"* ]] || fail "Depends lacks ${want%% *} (with a version where one is due): $depends"
done

dpkg-deb -x "$package" "$work/root"
entry="$work/root/usr/share/applications/larkspan.desktop"
grep -qx 'MimeType=x-scheme-handler/larkspan;' "$entry" || fail "no larkspan:// scheme handler"
grep -qx 'Exec=larkspan-desktop %u' "$entry" || fail "Exec does not pass the link"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$entry" || fail "the desktop entry does not validate"
fi
cmp -s "$work/root/usr/bin/larkspan-mcp" "$build_dir/apps/larkspan-mcp/larkspan-mcp" ||
    [[ -x "$work/root/usr/bin/larkspan-mcp" ]] || fail "larkspan-mcp is not installed"
"$work/root/usr/bin/larkspan-mcp" --help >/dev/null 2>&1 || fail "the packaged larkspan-mcp does not run"

# lintian (scripts/packages/desktop.list) must find no error; warnings are printed.
command -v lintian >/dev/null || fail "lintian is not installed (scripts/setup.sh installs it)"
lintian --fail-on error --tag-display-limit 0 "$package" >"$work/lintian" 2>&1 || {
    cat "$work/lintian"
    fail "lintian reports errors in the package"
}
cat "$work/lintian"
echo "package ok: $(basename "$package")"
