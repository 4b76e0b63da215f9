#!/usr/bin/env python3
"""Turns one licence-agreement text into an RTF document and stores it alone in a zip archive.

Usage: make_eula.py <language> <agreement.txt> <output.zip>

The text is UTF-8. Its first line is the title; a line beginning with "## " is a section
heading; other lines are joined into paragraphs, which blank lines separate. Everything
outside printable ASCII is written as RTF Unicode escapes, so the document reads the same
whatever code page the viewer assumes.
"""
import sys
import zipfile

# language -> (RTF language id, font, font charset)
LANGUAGES = {
    "en": (1033, "Segoe UI", 0),
    "de": (1031, "Segoe UI", 0),
    "es": (3082, "Segoe UI", 0),
    "fr": (1036, "Segoe UI", 0),
    "it": (1040, "Segoe UI", 0),
    "nl": (1043, "Segoe UI", 0),
    "sv": (1053, "Segoe UI", 0),
    "pt-BR": (1046, "Segoe UI", 0),
    "pl": (1045, "Segoe UI", 238),
    "ru": (1049, "Segoe UI", 204),
    "ja": (1041, "Meiryo UI", 128),
    "ko": (1042, "Malgun Gothic", 129),
    "zh-CN": (2052, "Microsoft YaHei", 134),
    "zh-TW": (1028, "Microsoft JhengHei", 136),
}

# A fixed time stamp keeps the archives identical from build to build.
ARCHIVE_TIME = (2024, 1, 1, 0, 0, 0)


def rtf_escape(text):
    out = []
    for ch in text:
        code = ord(ch)
        if ch in "\\{}":
            out.append("\\" + ch)
        elif 0x20 <= code < 0x7F:
            out.append(ch)
        elif code == 0x09:
            out.append("\\tab ")
        else:
            data = ch.encode("utf-16-le")
            for i in range(0, len(data), 2):
                unit = int.from_bytes(data[i:i + 2], "little")
                if unit >= 0x8000:
                    unit -= 0x10000  # RTF takes signed 16-bit values
                out.append("\\u%d?" % unit)
    return "".join(out)


def parse(text):
    """Returns the title and a list of ("heading" | "para", text) blocks."""
    lines = text.replace("\r\n", "\n").split("\n")
    while lines and not lines[0].strip():
        lines.pop(0)
    if not lines:
        raise ValueError("the agreement is empty")
    title = lines[0].strip()
    blocks, para = [], []

    def flush():
        if para:
            blocks.append(("para", " ".join(para)))
            para.clear()

    for line in lines[1:]:
        stripped = line.strip()
        if not stripped:
            flush()
        elif stripped.startswith("## "):
            flush()
            blocks.append(("heading", stripped[3:].strip()))
        else:
            para.append(stripped)
    flush()
    if not blocks:
        raise ValueError("the agreement has no body")
    return title, blocks


def to_rtf(language, text):
    lang_id, font, charset = LANGUAGES[language]
    title, blocks = parse(text)
    parts = [
        "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang%d" % lang_id,
        "{\\fonttbl{\\f0\\fswiss\\fcharset%d %s;}}" % (charset, font),
        "{\\colortbl ;\\red51\\green51\\blue51;}",
        "\\viewkind4\\uc1\\pard\\sa160\\sl252\\slmult1\\cf1\\f0\\lang%d" % lang_id,
        "\\b\\fs24 %s\\b0\\fs18\\par" % rtf_escape(title),
    ]
    for kind, body in blocks:
        if kind == "heading":
            parts.append("\\b %s\\b0\\par" % rtf_escape(body))
        else:
            parts.append("%s\\par" % rtf_escape(body))
    parts.append("}")
    return "\n".join(parts) + "\n"


def main(argv):
    if len(argv) != 4 or argv[1] not in LANGUAGES:
        sys.stderr.write("usage: make_eula.py <%s> <agreement.txt> <output.zip>\n" % "|".join(LANGUAGES))
        return 2
    language, source, target = argv[1:]
    with open(source, encoding="utf-8") as f:
        rtf = to_rtf(language, f.read())
    info = zipfile.ZipInfo("License_%s.rtf" % language, date_time=ARCHIVE_TIME)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.external_attr = 0o644 << 16
    with zipfile.ZipFile(target, "w") as archive:
        archive.writestr(info, rtf.encode("ascii"))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except (OSError, ValueError, UnicodeDecodeError) as error:
        sys.stderr.write("make_eula.py: %s\n" % error)
        sys.exit(1)
