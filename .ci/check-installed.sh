#!/usr/bin/env bash
# Installs the package built by scripts/package.sh into this machine and runs the installed
# programs as a user would: versions, an extraction checked byte for byte, the manual pages, the
# AppStream description, the window on an archive, and the package's Depends against what the
# programs load. Runs as root (CI); afterwards `apt-get remove -y vellox vellox-dev` undoes it.
set -euo pipefail
cd "$(dirname "$0")/.."
debs=(vellox_*_amd64.deb)
[ -f "${debs[0]}" ] || { echo "no vellox_*_amd64.deb: run scripts/package.sh first"; exit 1; }
contents=$(dpkg-deb --contents "${debs[0]}")
grep -q '/usr/share/man/man1/vx.1.gz' <<< "$contents" || { echo "the package has no vx(1)"; exit 1; }

export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq ./vellox_*_amd64.deb ./vellox-dev_*_amd64.deb >/dev/null
[ "$(command -v vx)" = /usr/bin/vx ] || { echo "vx is not the installed one: $(command -v vx)"; exit 1; }

/usr/bin/vx --version
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A RAR 5 archive from another program, checked against what bsdtar (libarchive) extracts from it.
/usr/bin/vx extract tests/corpus/wild/Rar5.rar -o "$work/vx" -q
mkdir "$work/bsdtar"
bsdtar -xf tests/corpus/wild/Rar5.rar -C "$work/bsdtar"
diff -r "$work/bsdtar" "$work/vx"
echo "installed vx extracted Rar5.rar identical to bsdtar"

# No display at all: --version must answer before any window system is needed.
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen /usr/bin/vellox --version

# Building against the -dev package: the header and the link name.
printf '#include <stdio.h>\n#include <vellox.h>\nint main(int c, char **v) { (void)c; char *a = vx_probe(v[1]); puts(a); vx_free(a); return 0; }\n' > "$work/use.c"
cc "$work/use.c" -o "$work/use" -lvellox
"$work/use" tests/corpus/wild/Rar5.rar | grep -q '"rar"' || { echo "vx_probe through the installed library failed"; exit 1; }
echo "a program builds against vellox-dev and runs on the installed libvellox"

# The manual page renders and the AppStream description is valid (both tools come with
# scripts/install-deps.sh: here their absence is a failure, not a reason to check less).
[ -f /usr/share/man/man1/vx.1.gz ] || { echo "vx(1) is not installed"; exit 1; }
man -P cat vx 2>/dev/null | grep -q 'vx' || { echo "man vx shows nothing"; exit 1; }
man -P cat vx 2>/dev/null | head -n 3
appstreamcli validate --no-net /usr/share/metainfo/org.vellox.Vellox.metainfo.xml

# What the programs load at run time (libraries opened on first use, Qt's plugins) is in Depends,
# and the installed window opens a real archive.
.ci/check-package-deps.sh "${debs[0]}"
