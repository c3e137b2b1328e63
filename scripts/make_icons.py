#!/usr/bin/env python3
"""Draws the program icon (a rounded tile with a stylised kestrel wing and a
spark) at the packaging sizes, as PNG files, as the raw 32x32 RGBA rows
the window and tray use, and as the scalable SVG for the desktop menu. Pure Python so it runs anywhere; run by hand when the
artwork changes, the outputs are committed."""
import math, struct, zlib, sys, os

def shape(x, y):
    """Colour of the point (x, y) in the unit square, as (r, g, b, a) 0..1."""
    # Rounded-square tile.
    r = 0.22
    cx = min(max(x, r), 1 - r); cy = min(max(y, r), 1 - r)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return (0, 0, 0, 0)
    # Diagonal gradient, deep teal to indigo.
    t = (x + y) / 2
    bg = (0.05 + 0.20 * t, 0.55 - 0.30 * t, 0.60 + 0.25 * t)
    # Wing: the region between two circle arcs.
    in_outer = (x - 0.30) ** 2 + (y - 0.95) ** 2 < 0.62 ** 2
    in_inner = (x - 0.22) ** 2 + (y - 1.10) ** 2 < 0.58 ** 2
    if in_outer and not in_inner and y > 0.22 and x > 0.18:
        return (0.98, 0.96, 0.92, 1)
    # Spark: a small four-pointed star upper right.
    dx, dy = abs(x - 0.72), abs(y - 0.30)
    if (dx ** 0.5 + dy ** 0.5) < 0.28:
        return (1.0, 0.78, 0.30, 1)
    return (*bg, 1)

def render(size, ss=4):
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(ss):
                for sx in range(ss):
                    c = shape((px + (sx + 0.5) / ss) / size, (py + (sy + 0.5) / ss) / size)
                    a = c[3]
                    acc[0] += c[0] * a; acc[1] += c[1] * a; acc[2] += c[2] * a; acc[3] += a
            n = ss * ss
            a = acc[3] / n
            if a > 0:
                rgb = [int(round(255 * acc[i] / acc[3])) for i in range(3)]
            else:
                rgb = [0, 0, 0]
            row += bytes(rgb + [int(round(255 * a))])
        rows.append(bytes(row))
    return rows

def png(rows, size):
    raw = b''.join(b'\x00' + r for r in rows)
    def chunk(t, d):
        return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))

root = os.path.join(os.path.dirname(__file__), '..')
for size, path in [(32, 'package/icons/32x32.png'), (128, 'package/icons/128x128.png'),
                   (256, 'package/icons/128x128@2x.png'), (512, 'ui/public/app-icon.png')]:
    rows = render(size, 4 if size <= 256 else 2)
    open(os.path.join(root, path), 'wb').write(png(rows, size))
    if size == 32:
        # The window and tray icon: every pixel opaque, so the tile's rounded
        # corners are composited over a dark background.
        opaque = bytearray()
        for r in rows:
            for i in range(0, len(r), 4):
                a = r[i + 3] / 255
                opaque += bytes([int(r[i] * a + 24 * (1 - a)), int(r[i + 1] * a + 28 * (1 - a)),
                                 int(r[i + 2] * a + 36 * (1 - a)), 255])
        open(os.path.join(root, 'package/icons/32x32.rgba'), 'wb').write(bytes(opaque))
def svg(size=256):
    """The same shapes as `shape`, drawn as vectors on a size x size canvas."""
    u = lambda v: f'{v * size:.2f}'
    # The spark's outline, sqrt|dx| + sqrt|dy| = c, traced as a polygon.
    c, pts = 0.28, []
    for i in range(128):
        a = 2 * math.pi * i / 128
        ca, sa = math.cos(a), math.sin(a)
        pts.append((0.72 + math.copysign(c * c * ca ** 4, ca), 0.30 + math.copysign(c * c * sa ** 4, sa)))
    spark = ' '.join(f'{u(x)},{u(y)}' for x, y in pts)
    col = lambda r, g, b: f'#{round(255 * r):02x}{round(255 * g):02x}{round(255 * b):02x}'
    return f"""<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" viewBox="0 0 {size} {size}">
  <defs>
    <linearGradient id="bg" x1="0" y1="0" x2="1" y2="1">
      <stop offset="0" stop-color="{col(0.05, 0.55, 0.60)}"/>
      <stop offset="1" stop-color="{col(0.25, 0.25, 0.85)}"/>
    </linearGradient>
    <clipPath id="tile"><rect width="{size}" height="{size}" rx="{u(0.22)}"/></clipPath>
    <mask id="wing">
      <rect x="{u(0.18)}" y="{u(0.22)}" width="{u(0.82)}" height="{u(0.78)}" fill="#fff"/>
      <circle cx="{u(0.22)}" cy="{u(1.10)}" r="{u(0.58)}" fill="#000"/>
    </mask>
  </defs>
  <g clip-path="url(#tile)">
    <rect width="{size}" height="{size}" fill="url(#bg)"/>
    <polygon points="{spark}" fill="{col(1.0, 0.78, 0.30)}"/>
    <circle cx="{u(0.30)}" cy="{u(0.95)}" r="{u(0.62)}" fill="{col(0.98, 0.96, 0.92)}" mask="url(#wing)"/>
  </g>
</svg>
"""

open(os.path.join(root, 'package/icons/icon.svg'), 'w').write(svg())
print('icons written')
