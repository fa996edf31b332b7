#!/usr/bin/env python3
"""Writes codepage.dat for zelterm: the Unicode table of the product character set (WCS).

The section Unicode2WCS.uni maps Unicode code points to WCS codes, one "point=code" line each
(both decimal); the control reads it from its folder and derives the reverse table from it. The
codes follow the character set's layout: 512-767 the IBM PC set in PC order, 768-807 the
ISO 8859-1 characters the PC set lacks, 810-822 the DEC line-drawing and control-picture signs.
The sections VT200 and VT100 Special Graphics Mapping.cpi give the DEC special graphics sets,
byte = WCS code, and 1251.cpo the codes the screen's font draws, code = byte.
Run: make_codepage.py > codepage.dat
"""

# The PC set's graphic characters in the control range (PC 1-31 and 127).
PC_LOW = "\u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a\u266b\u263c" \
         "\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc"
PC_DEL = "\u2302"
# The PC set's upper half, PC 128-255.
PC_HIGH = bytes(range(128, 256)).decode("cp437")
# ISO 8859-1 characters that the PC set lacks, WCS 768 onwards.
LATIN1_REST = [0xc0, 0xc1, 0xc2, 0xa8, 0xa9, 0xae, 0xb3, 0xb4, 0xb8, 0xb9, 0xbe, 0xc3, 0xc8, 0xca,
               0xcb, 0xcc, 0xcd, 0xce, 0xcf, 0xd0, 0xd2, 0xd3, 0xd4, 0xd5, 0xd8, 0xd9, 0xdb, 0xdd,
               0xde, 0xe3, 0xf5, 0xf0, 0xfd, 0xfe, 0xd7, 0xda, 0xa4, 0xa6, 0xaf, 0xf8]
# DEC special graphics beyond the PC set: the checkerboard, control pictures, scan lines, not-equal.
DEC = {810: 0x259a, 811: 0x2409, 812: 0x240c, 813: 0x240d, 814: 0x240a, 815: 0x2424, 816: 0x240b,
       817: 0x23ba, 818: 0x23bb, 820: 0x23bc, 821: 0x23bd, 822: 0x2260}

table = {}

# The DEC special graphics sets (ESC ( 0) as the VT families show them, byte -> WCS code. The
# control's built-in VT200 table (LINUX, VT220, VT320, VT420) gives the grave accent as a-grave
# (PC 133), a as the quadrant pair and p as the thorn, and its VT100 table the bar as
# almost-equal; hosts (the acsc of the terminfo entries) mean the diamond, the checkerboard,
# scan line 3 and not-equal there, as the VT100 table has the first three.
DEC_GRAPHICS = {48: 760, 64: 768, 80: 787, 95: 544, 96: 516, 97: 689, 98: 811, 99: 812, 100: 813,
                101: 814, 102: 760, 103: 753, 104: 815, 105: 816, 106: 729, 107: 703, 108: 730,
                109: 704, 110: 709, 111: 817, 112: 818, 113: 708, 114: 820, 115: 821, 116: 707,
                117: 692, 118: 705, 119: 706, 120: 691, 121: 755, 122: 754, 123: 739, 124: 822,
                125: 668, 126: 761, 127: 544}
# VT200 bytes 32-94 outside the table show as themselves; the VT100 set has only 95-127.
VT200_GRAPHICS = {b: DEC_GRAPHICS.get(b, 512 + b) for b in range(32, 128)}
VT100_GRAPHICS = {b: DEC_GRAPHICS[b] for b in range(95, 128)}


def put(point, code):
    table.setdefault(point, code)


for b in range(32, 127):
    put(b, 512 + b)
for i, ch in enumerate(PC_LOW):
    put(ord(ch), 513 + i)
put(ord(PC_DEL), 512 + 127)
for i, ch in enumerate(PC_HIGH):
    put(ord(ch), 640 + i)
for i, point in enumerate(LATIN1_REST):
    put(point, 768 + i)
for code, point in DEC.items():
    put(point, code)
# The no-break space is PC 255; the plain space stays the screen's blank.
print("; Code-page tables of the terminal control (written by make_codepage.py).")
print("[Unicode2WCS.uni]")
for point in sorted(table):
    print(f"{point}={table[point]}")
# The map of the screen's font (the section 1251 the control gives its first font): which WCS
# codes the font draws. The built-in map stops at the PC set, so the Latin-1 letters beyond it
# (an 8-bit host's A-grave) and the DEC signs drew as question marks; the font draws every code
# that has a Unicode point here, by that point.
print("[1251.cpo]")
for code in range(512, 768):
    print(f"{code}={245 if code == 533 else code - 512}")
for i, point in enumerate(LATIN1_REST):
    print(f"{768 + i}={point}")
for code in sorted(DEC):
    print(f"{code}=127")
for name, graphics in (("VT200", VT200_GRAPHICS), ("VT100", VT100_GRAPHICS)):
    print(f"[{name} Special Graphics Mapping.cpi]")
    for byte in range(256):
        print(f"{byte}={graphics.get(byte, 0)}")
