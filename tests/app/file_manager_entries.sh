#!/bin/sh
# The installed tree gives every file manager 解压到此处, 解压到… and 压缩…: Dolphin and Nemo through
# their action files, GNOME Files through the nautilus-python extension (run here against a
# stand-in of its gi bindings, since Nautilus itself is not needed to ask it for its menu).
set -eu
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/usr" >/dev/null
share=$stage/usr/share
fail() { echo "FAIL: $*" >&2; exit 1; }
grep -q 'Exec=vellox --extract-choose %F' "$share/kio/servicemenus/vellox-dolphin.desktop" || fail "Dolphin has no 解压到…"
grep -q 'Name\[zh_CN\]=解压到…' "$share/kio/servicemenus/vellox-dolphin.desktop" || fail "Dolphin's 解压到… is not named"
grep -q 'Exec=vellox --extract-choose %F' "$share/nemo/actions/vellox-extract-to.nemo_action" || fail "Nemo has no 解压到…"
extension=$share/nautilus-python/extensions/vellox-nautilus.py
[ -f "$extension" ] || fail "no Nautilus extension installed system-wide"
mkdir -p "$stage/gi/gi/repository"
: > "$stage/gi/gi/__init__.py"
cat > "$stage/gi/gi/repository/__init__.py" <<'PY'
class GObject:
    class GObject:
        pass
class _Item:
    def __init__(self, name, label):
        self.name, self.label = name, label
    def connect(self, signal, callback):
        self.callback = callback
class Nautilus:
    class MenuProvider:
        pass
    MenuItem = _Item
PY
PYTHONPATH="$stage/gi" python3 - "$extension" <<'PY'
import importlib.util, sys
spec = importlib.util.spec_from_file_location("ext", sys.argv[1])
ext = importlib.util.module_from_spec(spec)
spec.loader.exec_module(ext)
class File:
    def __init__(self, uri, mime):
        self.uri, self.mime = uri, mime
    def get_uri(self):
        return self.uri
    def get_mime_type(self):
        return self.mime
started = []
ext.subprocess.Popen = lambda argv: started.append(argv)
menu = ext.VelloxMenu()
items = menu.get_file_items([File("file:///home/u/%E6%96%87%E6%A1%A3.zip", "application/zip")])
labels = [i.label for i in items]
assert labels == ["解压到此处", "解压到…", "压缩…"], labels
items[1].callback(items[1])
assert started == [["vellox", "--extract-choose", "/home/u/文档.zip"]], started
# Anything else can be compressed; remote files are left to other tools.
assert [i.label for i in menu.get_file_items(None, [File("file:///d/a.txt", "text/plain")])] == ["压缩…"]
assert menu.get_file_items([File("sftp://h/a.zip", "application/zip")]) == []
PY
echo "file-manager entries: ok"
