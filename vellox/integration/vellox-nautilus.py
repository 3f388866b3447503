# GNOME Files (Nautilus) reads scripts only from each user's folder; an extension of nautilus-python
# (Debian: python3-nautilus) is what it loads for everyone. It offers 解压到此处 and 解压到… for
# archives, and 压缩… for anything, each handing the selected paths to vellox.
import subprocess
from urllib.parse import unquote, urlparse

from gi.repository import GObject, Nautilus

ARCHIVE_TYPES = {
    "application/zip", "application/x-7z-compressed", "application/vnd.rar", "application/x-rar",
    "application/x-tar", "application/x-compressed-tar", "application/x-bzip-compressed-tar",
    "application/x-xz-compressed-tar", "application/x-zstd-compressed-tar", "application/gzip",
    "application/x-bzip2", "application/x-xz", "application/zstd", "application/x-lzma",
    "application/x-lzma-compressed-tar", "application/x-compress", "application/x-tarz",
    "application/x-lzip", "application/x-lzip-compressed-tar", "application/x-lz4",
    "application/x-lz4-compressed-tar", "application/x-cd-image", "application/vnd.ms-cab-compressed",
    "application/x-lha", "application/x-lzh-compressed", "application/x-cpio", "application/x-archive",
    "application/vnd.debian.binary-package", "application/x-rpm", "application/x-xar",
    "application/x-self-extracting-archive",
}


def local_paths(files):
    paths = []
    for f in files:
        uri = urlparse(f.get_uri())
        if uri.scheme != "file":
            return []
        paths.append(unquote(uri.path))
    return paths


def run(option, paths):
    subprocess.Popen(["vellox", option, *paths])


class VelloxMenu(GObject.GObject, Nautilus.MenuProvider):
    def get_file_items(self, *args):
        files = args[-1]
        paths = local_paths(files)
        if not paths:
            return []
        items = []
        if all(f.get_mime_type() in ARCHIVE_TYPES for f in files):
            for name, label, option in (("ExtractHere", "解压到此处", "--extract-here"),
                                        ("ExtractTo", "解压到…", "--extract-choose")):
                item = Nautilus.MenuItem(name="Vellox::" + name, label=label)
                item.connect("activate", lambda _item, o=option: run(o, paths))
                items.append(item)
        compress = Nautilus.MenuItem(name="Vellox::Compress", label="压缩…")
        compress.connect("activate", lambda _item: run("--compress", paths))
        items.append(compress)
        return items
