#!/usr/bin/python3
"""Draws the page's and the app's artwork and renders the raster files.

Run from web/ after `npm ci` (the lettering is Inter, read from the inter-ui
package):  /usr/bin/python3 art/make_art.py
Needs Debian's python3-fonttools, python3-brotli, librsvg2-bin and imagemagick.
The outputs are committed; run this again only to change the artwork.

Writes public/assets/{plv--logo.svg, ondacast--mark.svg, og-image.jpg,
favicon.png, apple-touch-icon.png, favicon-32x32.png, favicon-16x16.png},
public/favicon.ico and ../app/icons/{32x32.png, 128x128.png,
128x128@2x.png, icon.ico}.
"""

import math
import os
import subprocess
import tempfile

from fontTools.pens.svgPathPen import SVGPathPen
from fontTools.pens.transformPen import TransformPen
from fontTools.ttLib import TTFont

WEB = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FONTS = os.path.join(WEB, 'node_modules', 'inter-ui', 'Inter (web)')
ASSETS = os.path.join(WEB, 'public', 'assets')
APP_ICONS = os.path.join(WEB, '..', 'app', 'icons')

YELLOW = '#FFC107'
AMBER = '#F8A600'
MARK_YELLOW = '#FFC00E'
INK = '#000000'


class Lettering:
    """Turns a line of text into one SVG path in a given face of Inter."""

    def __init__(self, face):
        self.font = TTFont(os.path.join(FONTS, f'Inter-{face}.woff2'))
        self.glyphs = self.font.getGlyphSet()
        self.cmap = self.font.getBestCmap()
        self.units = self.font['head'].unitsPerEm
        self.cap_height = self.font['OS/2'].sCapHeight

    def width(self, text, size, tracking=0.0):
        scale = size / self.units
        advances = [self.glyphs[self.cmap[ord(c)]].width for c in text]
        return sum(advances) * scale + tracking * size * (len(text) - 1)

    def path(self, text, size, x, baseline, tracking=0.0):
        """The outline of `text` at `size` px, its baseline starting at (x, baseline)."""
        scale = size / self.units
        pen = SVGPathPen(self.glyphs, ntos=lambda v: f'{v:.1f}'.rstrip('0').rstrip('.'))
        cursor = x
        for char in text:
            glyph = self.glyphs[self.cmap[ord(char)]]
            glyph.draw(TransformPen(pen, (scale, 0, 0, -scale, cursor, baseline)))
            cursor += glyph.width * scale + tracking * size
        return pen.getCommands()


def starburst(cx, cy, rx, ry, spikes, depth, wobble, rotation=0.0):
    """A closed polygon of `spikes` points around an ellipse; `depth` is how far
    (as a share of the radius) the valleys sink, `wobble` varies each spike's
    length in a fixed pattern so the burst looks drawn rather than computed."""
    points = []
    for i in range(spikes * 2):
        angle = rotation + math.pi * i / spikes
        if i % 2 == 0:
            reach = 1.0 + wobble * math.sin(i * 2.399)
        else:
            reach = 1.0 - depth
        points.append((cx + rx * reach * math.cos(angle), cy + ry * reach * math.sin(angle)))
    return 'M' + ' L'.join(f'{x:.1f} {y:.1f}' for x, y in points) + ' Z'


def star(cx, cy, outer, inner, points=5):
    coords = []
    for i in range(points * 2):
        radius = outer if i % 2 == 0 else inner
        angle = -math.pi / 2 + math.pi * i / points
        coords.append((cx + radius * math.cos(angle), cy + radius * math.sin(angle)))
    return 'M' + ' L'.join(f'{x:.2f} {y:.2f}' for x, y in coords) + ' Z'


def logo_svg(black):
    """The product's logo, 861 x 374: a yellow starburst with black lettering."""
    width, height = 861, 374
    burst = starburst(430.5, 187, 418, 181, spikes=26, depth=0.16, wobble=0.035, rotation=0.05)
    inner = starburst(430.5, 187, 392, 166, spikes=26, depth=0.16, wobble=0.035, rotation=0.05)
    size = 170
    tracking = -0.045
    text_width = black.width('Parlevo', size, tracking)
    baseline = 187 + black.cap_height * size / black.units / 2 + 14
    word = black.path('Parlevo', size, (width - text_width) / 2, baseline, tracking)
    return f'''<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" viewBox="0 0 {width} {height}">
  <title>Parlevo</title>
  <path fill="{YELLOW}" d="{burst}"/>
  <path fill="{AMBER}" opacity="0.45" d="{inner}"/>
  <g transform="rotate(-4 430.5 187)">
    <path fill="{INK}" d="{word}"/>
  </g>
</svg>
'''


def mark_svg():
    """The maker's mark, 20 x 20: a star."""
    return f'''<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20" viewBox="0 0 20 20">
  <path fill="{MARK_YELLOW}" stroke="{MARK_YELLOW}" stroke-width="1.2" stroke-linejoin="round" d="{star(10, 10.8, 9.2, 4.0)}"/>
</svg>
'''


def icon_svg(black, size=512):
    """The app icon: the starburst and a "P" on a dark rounded square."""
    s = size / 512
    burst = starburst(256 * s, 256 * s, 206 * s, 206 * s, spikes=14, depth=0.2, wobble=0.03, rotation=-math.pi / 2)
    letter_size = 250 * s
    letter_width = black.width('P', letter_size)
    baseline = 256 * s + black.cap_height * letter_size / black.units / 2
    letter = black.path('P', letter_size, 256 * s - letter_width / 2 + 6 * s, baseline)
    return f'''<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" viewBox="0 0 {size} {size}">
  <rect width="{size}" height="{size}" rx="{112 * s:.1f}" fill="#141414"/>
  <path fill="{YELLOW}" d="{burst}"/>
  <path fill="{INK}" d="{letter}"/>
</svg>
'''


def og_svg(black, bold, regular, logo):
    """The sharing picture, 1200 x 630: the logo, the claim and what it offers."""
    logo_body = logo.split('\n', 1)[1].rsplit('</svg>', 1)[0]
    headline_size = 64
    line_one = 'Transcribe Your Podcast,'
    line_two = 'For Free'
    w1 = bold.width(line_one, headline_size, -0.02)
    w2 = bold.width(line_two, headline_size, -0.02)
    sub_size = 28
    sub = 'Private, on your own device. No upload, no account.'
    ws = regular.width(sub, sub_size)
    return f'''<svg xmlns="http://www.w3.org/2000/svg" width="1200" height="630" viewBox="0 0 1200 630">
  <defs>
    <linearGradient id="page" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#FFFFFF"/>
      <stop offset="1" stop-color="#F6F6F6"/>
    </linearGradient>
    <linearGradient id="band" x1="0" y1="0" x2="1" y2="0">
      <stop offset="0" stop-color="#FFC107"/>
      <stop offset="1" stop-color="#F8A600"/>
    </linearGradient>
  </defs>
  <rect width="1200" height="630" fill="url(#page)"/>
  <rect y="610" width="1200" height="20" fill="url(#band)"/>
  <g transform="translate(600 40) scale(0.62) translate(-430.5 0)">{logo_body}</g>
  <path fill="{INK}" d="{bold.path(line_one, headline_size, 600 - w1 / 2, 360, -0.02)}"/>
  <path fill="{INK}" d="{black.path(line_two, headline_size, 600 - w2 / 2, 440, -0.02)}"/>
  <path fill="#55565A" d="{regular.path(sub, sub_size, 600 - ws / 2, 520)}"/>
</svg>
'''


def write(path, text):
    with open(path, 'w', encoding='utf-8') as out:
        out.write(text)


def render_png(svg_path, png_path, size):
    subprocess.run(['rsvg-convert', '-w', str(size), '-h', str(size), '-o', png_path, svg_path], check=True)
    strip(png_path)


def strip(path):
    # No time stamps or other chunks that would change the bytes on each run.
    subprocess.run(['/usr/bin/convert', path, '-strip', '-define', 'png:exclude-chunks=date,time', path], check=True)


def main():
    black = Lettering('Black')
    bold = Lettering('Bold')
    regular = Lettering('Regular')
    os.makedirs(ASSETS, exist_ok=True)
    os.makedirs(APP_ICONS, exist_ok=True)

    logo = logo_svg(black)
    write(os.path.join(ASSETS, 'plv--logo.svg'), logo)
    write(os.path.join(ASSETS, 'ondacast--mark.svg'), mark_svg())

    with tempfile.TemporaryDirectory() as work:
        og = os.path.join(work, 'og.svg')
        write(og, og_svg(black, bold, regular, logo))
        og_png = os.path.join(work, 'og.png')
        subprocess.run(['rsvg-convert', '-w', '1200', '-h', '630', '-o', og_png, og], check=True)
        subprocess.run(
            ['/usr/bin/convert', og_png, '-strip', '-quality', '88', '-sampling-factor', '4:2:0',
             os.path.join(ASSETS, 'og-image.jpg')],
            check=True,
        )

        icon = os.path.join(work, 'icon.svg')
        write(icon, icon_svg(black))
        outputs = {
            os.path.join(ASSETS, 'favicon.png'): 512,
            os.path.join(ASSETS, 'apple-touch-icon.png'): 180,
            os.path.join(ASSETS, 'favicon-32x32.png'): 32,
            os.path.join(ASSETS, 'favicon-16x16.png'): 16,
            os.path.join(APP_ICONS, '32x32.png'): 32,
            os.path.join(APP_ICONS, '128x128.png'): 128,
            os.path.join(APP_ICONS, '128x128@2x.png'): 256,
        }
        for path, size in outputs.items():
            render_png(icon, path, size)

        small = [os.path.join(ASSETS, 'favicon-16x16.png'), os.path.join(ASSETS, 'favicon-32x32.png')]
        subprocess.run(['/usr/bin/convert', *small, os.path.join(WEB, 'public', 'favicon.ico')], check=True)
        sizes = []
        for size in (16, 32, 48, 256):
            png = os.path.join(work, f'icon-{size}.png')
            render_png(icon, png, size)
            sizes.append(png)
        subprocess.run(['/usr/bin/convert', *sizes, os.path.join(APP_ICONS, 'icon.ico')], check=True)


if __name__ == '__main__':
    main()
