#!/usr/bin/env python3
"""Fails on any include that runs against the layers: each top folder is one library and may
include only its own folder and the ones below it. wizard/ and publish/ stand side by side on the
domain and never include each other."""
import os
import re
import sys

RANK = {"platform": 0, "domain": 1, "wizard": 2, "publish": 2, "programs": 3}
# Found through the include path, not the tree: the generated version header and the resource ids.
OUTSIDE = {"Version.h", "resource.h", "resources/resource.h"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def main(root):
    upward, files, includes = [], 0, 0
    for top in RANK:
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                files += 1
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                for match in INCLUDE.finditer(text):
                    target = match.group(1)
                    includes += 1
                    if target in OUTSIDE:
                        continue
                    line = text.count("\n", 0, match.start()) + 1
                    their = target.split("/", 1)[0]
                    if their not in RANK or not os.path.exists(os.path.join(root, target)):
                        upward.append(f"{rel}:{line}: includes {target}, which is in no layer")
                    elif RANK[their] > RANK[top] or (RANK[their] == RANK[top] and their != top):
                        upward.append(f"{rel}:{line}: {top}/ includes {target}")
    for problem in upward:
        print(problem)
    print(f"layers: {files} files, {includes} includes, {len(upward)} against the layers "
          "(platform < domain < wizard | publish < programs)")
    return 1 if upward else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")))
