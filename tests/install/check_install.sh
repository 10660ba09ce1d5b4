#!/bin/sh
# Installs the build into a scratch root and checks what a desktop and a
# shell find there: the programs on PATH, the desktop entry, the icons, the
# AppStream description and the manual pages.
#   check_install.sh CMAKE BUILD-DIR SCRATCH-ROOT VERSION
set -eu
cmake=$1 build=$2 root=$3 version=$4
prefix=/usr
usr=$root$prefix

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "skipped: $*"; }

rm -rf "$root"
DESTDIR=$root "$cmake" --install "$build" --prefix "$prefix" >/dev/null

# The programs: bin/velmora leads to the program beside its placeholder.
[ -x "$usr/bin/velmora-cut" ] || fail "bin/velmora-cut is missing"
[ -x "$usr/bin/velmora" ] || fail "bin/velmora is missing"
[ "$(readlink -f "$usr/bin/velmora")" = "$(readlink -f "$usr/lib/velmora/Velmora")" ] ||
  fail "bin/velmora does not lead to lib/velmora/Velmora"
[ -f "$usr/lib/velmora/noframe.jpg" ] || fail "the placeholder is not beside the program"
[ "$("$usr/bin/velmora-cut" --version)" = "velmora-cut $version" ] || fail "velmora-cut --version"

# The desktop entry starts the program on PATH, and a search finds it.
entry=$usr/share/applications/velmora.desktop
desktop-file-validate "$entry" || fail "the desktop entry does not validate"
grep -qx "Exec=$prefix/bin/velmora %f" "$entry" || fail "the desktop entry's Exec"
grep -qx 'Keywords=cut;trim;clip;segment;video;' "$entry" || fail "the desktop entry's Keywords"
grep -qx 'Icon=velmora' "$entry" || fail "the desktop entry's Icon"

# One icon per size, each a PNG of that size (width and height in its header).
for size in 48 64 128 256; do
  icon=$usr/share/icons/hicolor/${size}x${size}/apps/velmora.png
  [ -f "$icon" ] || fail "no $size px icon"
  header=$(od -An -tx1 -j12 -N12 "$icon" | tr -d ' \n')
  expected=$(printf '49484452%08x%08x' "$size" "$size")
  [ "$header" = "$expected" ] || fail "$icon is not a $size x $size PNG"
done

# The AppStream description, for software centres.
metainfo=$usr/share/metainfo/org.velmora.Velmora.metainfo.xml
[ -f "$metainfo" ] || fail "no metainfo"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo's release is not $version"
grep -q '<launchable type="desktop-id">velmora.desktop</launchable>' "$metainfo" || fail "the metainfo's launchable"
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$metainfo" || fail "the metainfo does not validate"
else
  skip "appstreamcli is not installed"
fi

# The manual pages: well-formed, and velmora-cut's names every option its
# --help does.
for page in velmora velmora-cut; do
  man=$usr/share/man/man1/$page.1
  [ -f "$man" ] || fail "no manual page for $page"
  head -n1 "$man" | grep -q "^\.TH $(echo "$page" | tr a-z A-Z) 1 .*\"Velmora $version\"" || fail "$man's title line"
  if command -v groff >/dev/null; then
    warnings=$(groff -man -Tutf8 -ww -z "$man" 2>&1)
    [ -z "$warnings" ] || fail "$man: $warnings"
  fi
done
for option in $("$usr/bin/velmora-cut" --help | grep -o -- '--[a-z-]*' | sort -u); do
  grep -q -- "$(echo "$option" | sed 's/-/\\\\-/g')" "$usr/share/man/man1/velmora-cut.1" ||
    fail "velmora-cut.1 does not describe $option"
done
echo "installation complete: $usr"
