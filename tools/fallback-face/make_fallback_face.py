#!/usr/bin/python3
# Makes resources/fonts/QoxSymbols.ttf, the face the app draws the characters Manrope lacks with:
# DejaVu Sans (fonts-dejavu-core) cut down to the characters of the app's own sources that none
# of the bundled Manrope faces has, and named "QOX Symbols" so that, registered in the app, it
# never stands in for the system's own DejaVu Sans (whose other glyphs the system's fallback
# needs). Needs Debian's fontTools (python3-fonttools); run from the tree's top:
#   tools/fallback-face/make_fallback_face.py
# Run it again when a text of the app gains such a character (the fonts test names it).
import pathlib
import sys

from fontTools import subset
from fontTools.ttLib import TTFont

DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
MANROPE = "/usr/share/fonts/truetype/manrope"
FACES = ["Manrope-Medium.ttf", "Manrope-SemiBold.ttf", "Manrope-Bold.ttf"]
SOURCES = ["app", "core"]
OUT = "resources/fonts/QoxSymbols.ttf"
FAMILY = "QOX Symbols"


def covered(path):
    return set(TTFont(path).getBestCmap().keys())


def main():
    manrope = set.intersection(*(covered(f"{MANROPE}/{face}") for face in FACES))
    used = set()
    for folder in SOURCES:
        for source in sorted(pathlib.Path(folder).rglob("*")):
            if source.suffix in (".cpp", ".h"):
                used.update(ord(c) for c in source.read_text(encoding="utf-8") if ord(c) > 0x7F)
    dejavu = covered(DEJAVU)
    wanted = sorted(c for c in used if c not in manrope)
    missing = [c for c in wanted if c not in dejavu]
    if missing:
        sys.exit("DejaVu Sans lacks " + " ".join(f"U+{c:04X}" for c in missing))

    options = subset.Options()
    # The licence and copyright records go with the glyphs; the hinting stays.
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.notdef_outline = True
    options.layout_features = ["*"]
    font = TTFont(DEJAVU)
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=wanted)
    subsetter.subset(font)

    names = font["name"]
    for record in names.names:
        if record.nameID in (1, 4, 16):
            record.string = FAMILY
        elif record.nameID == 3:
            record.string = f"{FAMILY} cut from DejaVu Sans"
        elif record.nameID == 6:
            record.string = FAMILY.replace(" ", "")
    pathlib.Path(OUT).parent.mkdir(parents=True, exist_ok=True)
    font.save(OUT)
    print(OUT + ": " + " ".join(chr(c) for c in wanted))


if __name__ == "__main__":
    main()
