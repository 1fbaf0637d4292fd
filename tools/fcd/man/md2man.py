#!/usr/bin/env python3
"""Converts the fcd manual (docs/fcd.md) into a man page.

Handles the markdown that the manual uses: headings, paragraphs, fenced code,
pipe tables, bullet and numbered lists (with nested paragraphs and code),
block quotes, inline code, bold, italics and links. The page is built as:

  NAME         from the title "# fcd: what it does"
  SYNOPSIS     the first code block before the first "##" heading
  DESCRIPTION  the rest of the text before the first "##" heading
  COMMANDS     every "## fcd COMMAND" section, as a subsection each
  ...          every other "##" section, in order, as a section

Usage: md2man.py INPUT.md -o OUTPUT.1 [--name fcd] [--version 0.1.0]
"""

import argparse
import datetime
import os
import re
import sys

FENCE = re.compile(r"^(\s*)(`{3,}|~{3,})(.*)$")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
TABLE_RULE = re.compile(r"^\s*\|?\s*:?-+:?\s*(\|\s*:?-+:?\s*)*\|?\s*$")
LIST_ITEM = re.compile(r"^(\s*)([-*+]|\d{1,9}[.)])(\s+)(.*)$")
RULE = re.compile(r"^\s*([-*_])(\s*\1){2,}\s*$")
COMMAND_HEADING = re.compile(r"^fcd\s+[a-z]")

# Placeholder delimiters: control characters that never occur in the input.
CODE_MARK, LITERAL_MARK = "\x00", "\x01"
BOLD_ON, ITALIC_ON, FONT_OFF = "\x02", "\x03", "\x04"


# ---------------------------------------------------------------- blocks ---


def is_table_start(lines, i):
    return (
        i + 1 < len(lines)
        and lines[i].lstrip().startswith("|")
        and TABLE_RULE.match(lines[i + 1]) is not None
        and "-" in lines[i + 1]
    )


def starts_block(lines, i):
    line = lines[i]
    return (
        HEADING.match(line) is not None
        or FENCE.match(line) is not None
        or LIST_ITEM.match(line) is not None
        or line.lstrip().startswith(">")
        or is_table_start(lines, i)
        or RULE.match(line) is not None
    )


def split_row(line):
    """The cells of a pipe table row; "\\|" is a pipe inside a cell."""
    line = line.strip()
    if line.startswith("|"):
        line = line[1:]
    if line.endswith("|") and not line.endswith("\\|"):
        line = line[:-1]
    cells, cell, i = [], "", 0
    while i < len(line):
        if line[i] == "\\" and i + 1 < len(line) and line[i + 1] == "|":
            cell += "|"
            i += 2
            continue
        if line[i] == "|":
            cells.append(cell.strip())
            cell = ""
        else:
            cell += line[i]
        i += 1
    cells.append(cell.strip())
    return cells


def indent_of(line):
    return len(line) - len(line.lstrip(" "))


def dedent(line, n):
    return line[min(n, indent_of(line)) :]


def parse_blocks(lines):
    """Markdown lines into a list of (kind, data) blocks."""
    blocks, i = [], 0
    while i < len(lines):
        line = lines[i]
        if not line.strip():
            i += 1
            continue
        fence = FENCE.match(line)
        if fence:
            indent, marker = len(fence.group(1)), fence.group(2)
            body, i = [], i + 1
            while i < len(lines) and not (
                lines[i].strip().startswith(marker[0] * len(marker))
                and set(lines[i].strip()) <= {marker[0]}
            ):
                body.append(dedent(lines[i], indent))
                i += 1
            blocks.append(("code", body))
            i += 1
            continue
        heading = HEADING.match(line)
        if heading:
            blocks.append(("heading", (len(heading.group(1)), heading.group(2))))
            i += 1
            continue
        if is_table_start(lines, i):
            header = split_row(lines[i])
            aligns = []
            for cell in split_row(lines[i + 1]):
                if cell.startswith(":") and cell.endswith(":"):
                    aligns.append("c")
                elif cell.endswith(":"):
                    aligns.append("r")
                else:
                    aligns.append("l")
            rows, i = [], i + 2
            while i < len(lines) and lines[i].lstrip().startswith("|"):
                rows.append(split_row(lines[i]))
                i += 1
            blocks.append(("table", (header, aligns, rows)))
            continue
        item = LIST_ITEM.match(line)
        if item:
            ordered = item.group(2)[0].isdigit()
            items = []
            while i < len(lines):
                item = LIST_ITEM.match(lines[i])
                if not item or item.group(2)[0].isdigit() != ordered:
                    break
                content_indent = len(item.group(1)) + len(item.group(2)) + len(item.group(3))
                body, i = [item.group(4)], i + 1
                while i < len(lines):
                    current = lines[i]
                    if not current.strip():
                        # A blank line ends the item unless indented text follows.
                        j = i
                        while j < len(lines) and not lines[j].strip():
                            j += 1
                        if j < len(lines) and indent_of(lines[j]) >= content_indent:
                            body.extend([""] * (j - i))
                            i = j
                            continue
                        break
                    if indent_of(current) >= content_indent:
                        body.append(dedent(current, content_indent))
                    elif body[-1].strip() and not starts_block(lines, i):
                        body.append(current.strip())  # a lazy continuation line
                    else:
                        break
                    i += 1
                items.append((item.group(2), parse_blocks(body)))
                # Blank lines between the items of one list.
                j = i
                while j < len(lines) and not lines[j].strip():
                    j += 1
                if j < len(lines) and LIST_ITEM.match(lines[j]):
                    i = j
            blocks.append(("list", (ordered, items)))
            continue
        if line.lstrip().startswith(">"):
            quoted = []
            while i < len(lines) and lines[i].lstrip().startswith(">"):
                quoted.append(re.sub(r"^\s*> ?", "", lines[i]))
                i += 1
            blocks.append(("quote", parse_blocks(quoted)))
            continue
        if RULE.match(line):
            i += 1
            continue
        if line.lstrip().startswith("<!--"):
            while i < len(lines) and "-->" not in lines[i]:
                i += 1
            i += 1
            continue
        paragraph = []
        while i < len(lines) and lines[i].strip():
            if paragraph and starts_block(lines, i):
                break
            paragraph.append(lines[i])
            i += 1
        blocks.append(("paragraph", paragraph))
    return blocks


# ---------------------------------------------------------------- inline ---


def roff_chars(text, code=False):
    """Escapes text for roff; every character outside ASCII as \\[uXXXX]."""
    out = []
    for ch in text:
        if ch == "\\":
            out.append("\\e")
        elif ch == "-" and code:
            out.append("\\-")
        elif ch == "\t":
            out.append(" ")
        elif ord(ch) > 126:
            out.append("\\[u%04X]" % ord(ch))
        elif ord(ch) < 32 and ch not in "\n\x00\x01\x02\x03\x04\x05":
            out.append("")
        else:
            out.append(ch)
    return "".join(out)


def inline(text, base="R"):
    """Markdown text as roff text (may hold line breaks); `base` is the font
    that it is set in."""
    codes, literals = [], []

    def keep_code(match):
        content = match.group(2)
        if content.startswith(" ") and content.endswith(" ") and content.strip():
            content = content[1:-1]
        codes.append(content.replace("\n", " "))
        return "%s%d%s" % (CODE_MARK, len(codes) - 1, CODE_MARK)

    def keep_literal(match):
        literals.append(match.group(1))
        return "%s%d%s" % (LITERAL_MARK, len(literals) - 1, LITERAL_MARK)

    text = re.sub(r"(`+)(.+?)(?<!`)\1(?!`)", keep_code, text, flags=re.S)
    text = re.sub(r"\\([\\`*_{}\[\]()#+\-.!|<>~])", keep_literal, text)

    def link(match):
        label, target = match.group(1), match.group(2)
        if re.match(r"^(https?|ftp|mailto):", target) and target != label:
            return "%s <%s>" % (label, target)
        return label

    text = re.sub(r"<((?:https?|ftp|mailto):[^>\s]+)>", r"\1", text)
    text = re.sub(r"!\[([^\]]*)\]\(([^)\s]*)(?:\s+\"[^\"]*\")?\)", link, text)
    text = re.sub(r"\[([^\]]+)\]\(([^)\s]*)(?:\s+\"[^\"]*\")?\)", link, text)
    text = re.sub(r"\*\*(?=\S)(.+?)(?<=\S)\*\*", BOLD_ON + r"\1" + FONT_OFF, text, flags=re.S)
    text = re.sub(r"(?<!\w)__(?=\S)(.+?)(?<=\S)__(?!\w)", BOLD_ON + r"\1" + FONT_OFF, text, flags=re.S)
    text = re.sub(r"(?<![\w*])\*(?=[^\s*])(.+?)(?<=[^\s*])\*(?![\w*])", ITALIC_ON + r"\1" + FONT_OFF, text, flags=re.S)
    text = re.sub(r"(?<![\w_])_(?=\S)(.+?)(?<=\S)_(?![\w_])", ITALIC_ON + r"\1" + FONT_OFF, text, flags=re.S)

    out = roff_chars(text)
    out = re.sub(
        LITERAL_MARK + r"(\d+)" + LITERAL_MARK,
        lambda m: roff_chars(literals[int(m.group(1))]),
        out,
    )
    out = re.sub(
        CODE_MARK + r"(\d+)" + CODE_MARK,
        lambda m: BOLD_ON + code_words(roff_chars(codes[int(m.group(1))], code=True)) + FONT_OFF,
        out,
    )
    return fonts(out, base)


def code_words(roff):
    """A long word of code may break after its commas, bars, slashes and
    semicolons."""
    words = []
    for word in roff.split(" "):
        if len(word) > 24:
            word = re.sub(r"([,|/;])(?=.)", "\\1\\\\:", word)
        words.append(word)
    return " ".join(words)


def fonts(text, base="R"):
    """Font markers as font escapes, nesting resolved: bold within italics
    is bold italic, and the end of a span returns to the font around it."""
    names = {"R": "\\fR", "B": "\\fB", "I": "\\fI", "BI": "\\f(BI"}
    stack, out = [base], []
    for ch in text:
        if ch in (BOLD_ON, ITALIC_ON):
            top = stack[-1]
            bold = "B" in top or ch == BOLD_ON
            italic = "I" in top or ch == ITALIC_ON
            stack.append(("B" if bold else "") + ("I" if italic else "") or "R")
        elif ch == FONT_OFF:
            if len(stack) > 1:
                stack.pop()
        else:
            out.append(ch)
            continue
        out.append(names[stack[-1]])
    if stack[-1] != base:
        out.append(names[base])
    return re.sub(r"(\\f(?:\(BI|[RBI]))+(?=\\f(?:\(BI|[RBI]))", "", "".join(out))


def text_lines(roff):
    """Roff text as input lines: none starts with a control character."""
    result = []
    for line in roff.split("\n"):
        line = line.strip()
        if not line:
            continue
        if line[0] in ".'":
            line = "\\&" + line
        result.append(line)
    return result


def macro_arg(text):
    """A rendered text as one quoted macro argument."""
    return '"' + inline(text, "B").replace('"', "\\(dq").replace("\n", " ") + '"'


# ---------------------------------------------------------------- render ---


class Page:
    def __init__(self):
        self.out = []
        self.uses_tbl = False

    def emit(self, *lines):
        self.out.extend(lines)

    def paragraph(self, lines, opener):
        if opener:
            self.emit(opener)
        joined = []
        for line in lines:
            hard_break = line.endswith("  ") or (line.endswith("\\") and not line.endswith("\\\\"))
            joined.append(line.rstrip(" ").rstrip("\\") if hard_break else line)
            if hard_break:
                joined.append("\x05")
        text = inline("\n".join(joined))
        for line in text_lines(text):
            self.emit(".br" if line == "\x05" else line.replace("\x05", ""))

    def code(self, lines, opener, synopsis=False):
        self.emit(opener)
        self.emit(".RS 4" if not synopsis else ".RS 0")
        self.emit(".nf")
        for line in lines:
            rendered = roff_chars(line.expandtabs(8), code=True)
            if synopsis:
                rendered = re.sub(r"^(\s*)(fcd)(\s+)([a-z][a-z-]*)", r"\1\\fB\2\\fP\3\\fB\4\\fP", rendered)
                rendered = re.sub(r"^(\s*)(fcd)\b(?!\\)", r"\1\\fB\2\\fP", rendered)
            if rendered[:1] in (".", "'"):
                rendered = "\\&" + rendered
            self.emit(rendered if rendered.strip() else "")
        self.emit(".fi")
        self.emit(".RE")

    def table(self, header, aligns, rows, opener):
        columns = max([len(header)] + [len(r) for r in rows])
        rows = [r + [""] * (columns - len(r)) for r in rows]
        if columns == 2:
            # Two columns read best as tagged paragraphs: the first cell as
            # the tag, the second as its text.
            widest = max(len(re.sub(r"[`*]", "", key)) for key, _ in rows)
            indent = widest + 2 if widest <= 14 else 4
            for key, value in rows:
                self.emit(".TP %d" % indent)
                self.emit(*(text_lines(inline(key)) or ["\\&"]))
                self.emit(*(text_lines(inline(value)) or ["\\&"]))
            return
        self.uses_tbl = True
        aligns = (aligns + ["l"] * columns)[:columns]
        header = header + [""] * (columns - len(header))
        self.emit(opener, ".TS", "tab(\t);")
        self.emit(" ".join(a + "B" for a in aligns))
        self.emit(" ".join(aligns[:-1] + [aligns[-1] + "x"]) + ".")

        def cell(text):
            body = text_lines(inline(text))
            return "T{\n" + "\n".join(body or ["\\&"]) + "\nT}"

        self.emit("\t".join(cell(c) for c in header))
        self.emit("_")
        for row in rows:
            self.emit("\t".join(cell(c) for c in row))
        self.emit(".TE")

    def blocks(self, blocks, opener=".PP", in_command=False):
        for kind, data in blocks:
            if kind == "paragraph":
                self.paragraph(data, opener)
            elif kind == "code":
                self.code(data, opener)
            elif kind == "table":
                self.table(*data, opener)
            elif kind == "list":
                ordered, items = data
                for number, (_, content) in enumerate(items, 1):
                    width = 4 if ordered else 2
                    self.emit(".IP %s %d" % ("%d." % number if ordered else "\\(bu", width))
                    if content and content[0][0] == "paragraph":
                        self.paragraph(content[0][1], None)
                        content = content[1:]
                    # The rest of the item (paragraphs, code, lists) indented as its text.
                    if content:
                        self.emit(".RS %d" % width)
                        self.blocks(content)
                        self.emit(".RE")
            elif kind == "quote":
                self.emit(".RS 4")
                self.blocks(data)
                self.emit(".RE")
            elif kind == "heading":
                level, title = data
                if in_command:
                    self.emit(".PP", ".B " + macro_arg(title))
                else:
                    self.emit(".SS " + macro_arg(title))


def convert(markdown, name, version, date):
    blocks = parse_blocks(markdown.splitlines())
    title, preamble, sections = None, [], []
    for block in blocks:
        kind, data = block
        if kind == "heading" and data[0] == 1 and title is None and not sections:
            title = data[1]
        elif kind == "heading" and data[0] <= 2:
            sections.append((data[1], []))
        elif sections:
            sections[-1][1].append(block)
        else:
            preamble.append(block)

    page = Page()
    page.emit('.TH %s 1 "%s" "%s" "User Commands"' % (name.upper(), date, roff_chars(version)))
    # Left-aligned and unhyphenated, so that option names and paths stay
    # whole and long code needs no stretched lines.
    page.emit(".nh", ".ad l")
    summary = title or name
    found = re.match(r"^\s*%s\s*[:\u2014-]\s*(.*)$" % re.escape(name), summary)
    page.emit(".SH NAME", "%s \\- %s" % (name, inline(found.group(1) if found else summary)))

    synopsis = next((b for b in preamble if b[0] == "code"), None)
    if synopsis:
        page.emit(".SH SYNOPSIS")
        page.code(synopsis[1], ".PP", synopsis=True)
        preamble = [b for b in preamble if b is not synopsis]
    if preamble:
        page.emit(".SH DESCRIPTION")
        page.blocks(preamble)

    commands = [s for s in sections if COMMAND_HEADING.match(s[0])]
    emitted_commands = False
    for heading, content in sections:
        if COMMAND_HEADING.match(heading):
            if emitted_commands:
                continue
            emitted_commands = True
            page.emit(".SH COMMANDS")
            for command, command_content in commands:
                page.emit(".SS " + macro_arg(command))
                page.blocks(command_content, in_command=True)
        else:
            page.emit(".SH " + macro_arg(heading.upper()))
            page.blocks(content)

    lines = page.out
    # No paragraph macro right after a heading: the heading already breaks.
    cleaned = []
    for line in lines:
        if line == ".PP" and cleaned and (
            cleaned[-1].startswith((".SH", ".SS", ".TH")) or cleaned[-1] == ".PP"
        ):
            continue
        cleaned.append(line)
    while cleaned and cleaned[-1] == ".PP":
        cleaned.pop()
    header = ["'\\\" t"] if page.uses_tbl else []
    header.append('.\\" Generated from docs/fcd.md by tools/fcd/man/md2man.py; edit those instead.')
    return "\n".join(header + cleaned) + "\n"


def main():
    parser = argparse.ArgumentParser(description="Markdown manual to man page")
    parser.add_argument("input")
    parser.add_argument("-o", "--output", required=True)
    parser.add_argument("--name", default="fcd")
    parser.add_argument("--version", default="")
    args = parser.parse_args()
    with open(args.input, encoding="utf-8") as f:
        markdown = f.read()
    # The page's date: SOURCE_DATE_EPOCH for reproducible builds, else the
    # manual's own modification time.
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    stamp = int(epoch) if epoch and epoch.isdigit() else int(os.stat(args.input).st_mtime)
    date = datetime.datetime.fromtimestamp(stamp, datetime.timezone.utc).strftime("%Y-%m-%d")
    version = ("%s %s" % ("xf_fcd", args.version)).strip()
    page = convert(markdown, args.name, version, date)
    temporary = args.output + ".tmp"
    with open(temporary, "w", encoding="ascii") as f:
        f.write(page)
    os.replace(temporary, args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
