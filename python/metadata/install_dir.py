"""Prints the folder, relative to the prefix given as the argument, where
this interpreter finds packages installed under that prefix: one of its
sys.path entries or its user site that lies in the prefix's lib/ (Debian's
dist-packages), else the prefix scheme's site-packages."""
import os
import site
import sys
import sysconfig

prefix = os.path.abspath(sys.argv[1]).rstrip("/") or "/"
candidates = [p for p in sys.path if p] + [site.getusersitepackages()]
for path in candidates:
    path = os.path.abspath(path)
    parent = os.path.basename(os.path.dirname(path))
    relative = os.path.relpath(path, prefix)
    if (relative.startswith("lib/") and parent.startswith("python3")
            and os.path.basename(path) in ("dist-packages", "site-packages")):
        print(relative)
        break
else:
    print(sysconfig.get_path("platlib", "posix_prefix", {"base": "", "platbase": ""}).lstrip("/"))
