#!/usr/bin/env python3
"""Adds the missing 16-bit length checks to minizip's zipOpenNewFileInZip4_64.

The zip headers store the name, comment and extra-field lengths in 16 bits; without these
checks a longer value is truncated in the header while the full text is written, which
corrupts the archive and can overflow the central-directory buffer."""
import sys

path = sys.argv[1]
src = open(path, encoding="latin-1").read()
marker = ("    if ((method!=0) && (method!=Z_DEFLATED))\n      return ZIP_PARAMERROR;\n#endif\n\n"
          "    zi = (zip64_internal*)file;\n")
checks = (
    "    if ((filename!=NULL) && (strlen(filename)>0xffff))\n"
    "        return ZIP_PARAMERROR;\n"
    "    if ((comment!=NULL) && (strlen(comment)>0xffff))\n"
    "        return ZIP_PARAMERROR;\n"
    "    if ((size_extrafield_local>0xffff) || (size_extrafield_global>0xffff))\n"
    "        return ZIP_PARAMERROR;\n\n"
)
if "strlen(filename)>0xffff" in src:
    sys.exit(0)
if src.count(marker) != 1:
    sys.exit("patch-minizip: anchor not found in " + path)
open(path, "w", encoding="latin-1").write(src.replace(marker, marker.replace("    zi = ", checks + "    zi = ")))
