#!/usr/bin/python3
"""Writes seat-nul.xls (the file given as the first argument), a seat sheet of the numbered
layout written byte by byte as a compound file with a BIFF8 workbook stream: three heading rows,
then row 4 whose person number holds a NUL character and row 5 "T9602" with seat "A-2". The file
is checked in; the tests do not run this script."""
import struct, sys
def rec(t, d): return struct.pack('<HH', t, len(d)) + d
def label(r, c, s):
    u = s.encode('utf-16-le')
    return rec(0x0204, struct.pack('<HHHHB', r, c, 0, len(s), 1) + u)
cells = [(0,0,'人员导入'),(1,0,'编号'),(2,0,'说明'),
         (3,0,'T96\x0001'),(3,8,'A-1'),
         (4,0,'T9602'),(4,8,'A-2')]
def build(sheet_off):
    g = rec(0x0809, struct.pack('<HHHHII', 0x0600, 0x0005, 0, 0, 0, 0))
    name = 'Sheet1'.encode('latin-1')
    g += rec(0x0085, struct.pack('<IBBBB', sheet_off, 0, 0, len(name), 0) + name)
    g += rec(0x0080, b'\0' * 4200)   # padding past the mini-stream cutoff
    g += rec(0x000A, b'')
    return g
g = build(0); off = len(g); g = build(off)
s = rec(0x0809, struct.pack('<HHHHII', 0x0600, 0x0010, 0, 0, 0, 0))
for r, c, t in cells: s += label(r, c, t)
s += rec(0x000A, b'')
wb = g + s
n = len(wb); nsec = (n + 511) // 512
wb += b'\0' * (nsec * 512 - n)
FREE, END, FATS = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD
fat = [FATS, END] + [3 + i for i in range(nsec - 1)] + [END]
fat += [FREE] * (128 - len(fat))
hdr = bytes.fromhex('D0CF11E0A1B11AE1') + b'\0' * 16
hdr += struct.pack('<HHHHH', 0x3E, 3, 0xFFFE, 9, 6) + b'\0' * 6
hdr += struct.pack('<IIIIIIIII', 0, 1, 1, 0, 4096, END, 0, END, 0)
hdr += struct.pack('<I', 0) + struct.pack('<I', FREE) * 108
assert len(hdr) == 512
def entry(name, typ, child, start, size):
    nm = (name + '\0').encode('utf-16-le') if name else b''
    e = nm.ljust(64, b'\0') + struct.pack('<HBB', len(nm), typ, 1)
    e += struct.pack('<III', FREE, FREE, child) + b'\0' * 16 + b'\0' * 4 + b'\0' * 16
    e += struct.pack('<IIII', start, size, 0, 0)[:12]
    return e.ljust(128, b'\0')
d = entry('Root Entry', 5, 1, END, 0) + entry('Workbook', 2, FREE, 2, n) + entry('', 0, FREE, 0, 0) * 2
assert len(d) == 512
open(sys.argv[1], 'wb').write(hdr + struct.pack('<128I', *fat) + d + wb)
