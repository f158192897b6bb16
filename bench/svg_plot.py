# SPDX-License-Identifier: MIT
"""Log-log line plots drawn as SVG, one panel per figure column, for the
plot_*.py scripts: each script gives its panels' lines, height and labels."""
import math

WIDTH = 460
LEFT, RIGHT, TOP = 62, 16, 40


def panel(x0, title, lines, height, bottom, x_caption, y_tick):
    """The SVG elements of one panel whose left edge is at x0: axes over
    whole decades, one polyline with dots per (label, colour, dash, {x: y})
    line and a legend below. y_tick(e) labels the tick at 10^e. Empty lines
    keep their legend slot; a panel with no points at all is empty."""
    points = [(x, y) for _, _, _, data in lines for x, y in data.items()]
    if not points:
        return ""
    xs = [math.log10(x) for x, _ in points]
    ys = [math.log10(y) for _, y in points]
    xlo, xhi = math.floor(min(xs)), math.ceil(max(xs))
    ylo, yhi = math.floor(min(ys)), math.ceil(max(ys))
    w, h = WIDTH - LEFT - RIGHT, height - TOP - bottom

    def px(x):
        return x0 + LEFT + (math.log10(x) - xlo) / (xhi - xlo) * w

    def py(y):
        return TOP + h - (math.log10(y) - ylo) / (yhi - ylo) * h

    out = [f'<text x="{x0 + LEFT}" y="22" font-size="13" font-weight="bold">{title}</text>',
           f'<rect x="{x0 + LEFT}" y="{TOP}" width="{w}" height="{h}" fill="none" stroke="#888"/>']
    for e in range(xlo, xhi + 1):
        x = px(10 ** e)
        out.append(f'<line x1="{x:.1f}" y1="{TOP}" x2="{x:.1f}" y2="{TOP + h}" stroke="#eee"/>')
        out.append(f'<text x="{x:.1f}" y="{TOP + h + 14}" font-size="10" '
                   f'text-anchor="middle">10^{e}</text>')
    for e in range(ylo, yhi + 1):
        y = py(10 ** e)
        out.append(f'<line x1="{x0 + LEFT}" y1="{y:.1f}" x2="{x0 + LEFT + w}" y2="{y:.1f}" '
                   f'stroke="#eee"/>')
        out.append(f'<text x="{x0 + LEFT - 4}" y="{y + 3:.1f}" font-size="10" '
                   f'text-anchor="end">{y_tick(e)}</text>')
    out.append(f'<text x="{x0 + LEFT + w / 2}" y="{TOP + h + 30}" font-size="11" '
               f'text-anchor="middle">{x_caption}</text>')
    for k, (label, color, dash, data) in enumerate(lines):
        data = sorted(data.items())
        if not data:
            continue
        path = " ".join(f"{px(x):.1f},{py(y):.1f}" for x, y in data)
        out.append(f'<polyline points="{path}" fill="none" stroke="{color}" stroke-width="2" '
                   f'stroke-dasharray="{dash}"/>')
        for x, y in data:
            out.append(f'<circle cx="{px(x):.1f}" cy="{py(y):.1f}" r="2.5" fill="{color}"/>')
        ly = TOP + h + 50 + 18 * k
        out.append(f'<line x1="{x0 + LEFT}" y1="{ly - 4}" x2="{x0 + LEFT + 28}" y2="{ly - 4}" '
                   f'stroke="{color}" stroke-width="2" stroke-dasharray="{dash}"/>')
        out.append(f'<text x="{x0 + LEFT + 34}" y="{ly}" font-size="11">{label}</text>')
    return "\n".join(out)


def write_svg(target, panels, height):
    """Writes the panels, WIDTH apart, as one SVG file on a white ground."""
    svg = (f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH * len(panels)}" '
           f'height="{height}" font-family="sans-serif">\n'
           f'<rect width="100%" height="100%" fill="white"/>\n' + "\n".join(panels) + "\n</svg>\n")
    with open(target, "w") as f:
        f.write(svg)
