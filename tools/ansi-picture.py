#!/usr/bin/python3
# Turns a terminal capture with colour escapes (tmux capture-pane -p -e) into
# a PNG picture, for the README: reverse video and dim text are drawn as a
# terminal would show them.
#   tools/ansi-picture.py CAPTURE.txt PICTURE.png
# Needs Debian's python3-pil and fonts-dejavu-core.
import re
import sys

from PIL import Image, ImageDraw, ImageFont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
FG, BG, DIM = (220, 220, 210), (24, 26, 32), (110, 112, 118)

lines = open(sys.argv[1], encoding="utf-8").read().rstrip("\n").split("\n")
font = ImageFont.truetype(FONT, 15)
cell_w = int(font.getlength("M"))
cell_h = 19
cols = max(len(re.sub(r"\x1b\[[0-9;]*m", "", l)) for l in lines)
image = Image.new("RGB", (cell_w * cols + 24, cell_h * len(lines) + 24), BG)
draw = ImageDraw.Draw(image)
for y, line in enumerate(lines):
    x, dim, rev = 0, False, False
    for part in re.split(r"(\x1b\[[0-9;]*m)", line):
        match = re.fullmatch(r"\x1b\[([0-9;]*)m", part)
        if match:
            for code in (match.group(1) or "0").split(";"):
                code = int(code or 0)
                if code == 0:
                    dim = rev = False
                elif code == 2:
                    dim = True
                elif code == 7:
                    rev = True
                elif code == 22:
                    dim = False
                elif code == 27:
                    rev = False
            continue
        for ch in part:
            fg = DIM if dim else FG
            bg = BG
            if rev:
                fg, bg = BG, (200, 190, 120) if not dim else (150, 142, 96)
            left, top = 12 + x * cell_w, 12 + y * cell_h
            if bg != BG:
                draw.rectangle([left, top, left + cell_w, top + cell_h], fill=bg)
            draw.text((left, top + 1), ch, font=font, fill=fg)
            x += 1
image.save(sys.argv[2])
