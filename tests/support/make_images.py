"""Images for the media tests, made with Pillow (Debian's python3-pil):

    /usr/bin/python3 make_images.py OUTDIR [PHONE_WIDTH PHONE_HEIGHT]

phone.jpg is stored PHONE_WIDTH x PHONE_HEIGHT (400 x 300 unless given) with EXIF orientation 6
(turn 90 degrees clockwise to show it), a GPS position, the camera's make and model, XMP,
IPTC, an ICC profile and a comment; its left quarter is green and the rest red, so an
upright copy is green at the top. Beside it: alpha.png (transparent corner, a text chunk and
EXIF), anim.gif (two frames), exif.webp (EXIF), cmyk.jpg, and what must be refused:
text.jpg (a text), drawing.svg, truncated.jpg (phone.jpg cut in half), truncated.png and
bomb.png (64 kB declaring 30,000 x 30,000 pixels).
"""

import io
import struct
import sys
import zlib

from PIL import Image, ImageCms, ImageDraw

GREEN = (20, 200, 20)
RED = (200, 30, 30)


def exif_bytes(orientation=None, gps=True):
    exif = Image.Exif()
    if orientation:
        exif[0x0112] = orientation
    exif[0x010F] = "PhoneMaker"
    exif[0x0110] = "PhoneModel 12"
    if gps:
        exif[0x8825] = {1: "N", 2: (55.0, 45.0, 21.0), 3: "E", 4: (37.0, 37.0, 4.0)}
    return exif.tobytes()


def segment(marker, body):
    return b"\xff" + bytes([marker]) + struct.pack(">H", len(body) + 2) + body


def phone(width, height):
    img = Image.new("RGB", (width, height), RED)
    ImageDraw.Draw(img).rectangle([0, 0, width // 4 - 1, height - 1], fill=GREEN)
    srgb = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
    out = io.BytesIO()
    img.save(out, "JPEG", quality=90, exif=exif_bytes(orientation=6), icc_profile=srgb)
    data = out.getvalue()
    xmp = (b"http://ns.adobe.com/xap/1.0/\x00<x:xmpmeta xmlns:x='adobe:ns:meta/'>"
           b"<rdf:RDF><rdf:Description exif:GPSLatitude='55,45.35N'/></rdf:RDF></x:xmpmeta>")
    iptc = b"Photoshop 3.0\x008BIM\x04\x04\x00\x00\x00\x00\x00\x0c\x1c\x02\x5a\x00\x06Moscow"
    extra = segment(0xE1, xmp) + segment(0xED, iptc) + segment(0xFE, b"shot at home")
    return data[:2] + extra + data[2:]


def png_chunk(kind, body):
    return (struct.pack(">I", len(body)) + kind + body +
            struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))


def bomb(size=65536):
    # A valid start of a 30,000 x 30,000 RGB image whose rows would decode to 2.7 GB; the
    # file holds only the first of them.
    header = png_chunk(b"IHDR", struct.pack(">IIBBBBB", 30000, 30000, 8, 2, 0, 0, 0))
    rows = zlib.compressobj(9)
    data = rows.compress(b"\x00" * (30000 * 3 + 1) * 64) + rows.flush(zlib.Z_SYNC_FLUSH)
    png = b"\x89PNG\r\n\x1a\n" + header
    idat = png_chunk(b"IDAT", data)
    padding = png_chunk(b"IDAT", b"\x00" * max(0, size - len(png) - len(idat) - 24))
    return png + idat + padding + png_chunk(b"IEND", b"")


def main():
    out = sys.argv[1]
    width, height = (int(sys.argv[2]), int(sys.argv[3])) if len(sys.argv) > 3 else (400, 300)
    files = {"phone.jpg": phone(width, height)}

    alpha = Image.new("RGBA", (300, 200), RED + (255,))
    ImageDraw.Draw(alpha).rectangle([0, 0, 49, 49], fill=(0, 0, 0, 0))
    from PIL.PngImagePlugin import PngInfo
    info = PngInfo()
    info.add_text("Comment", "made at home")
    buf = io.BytesIO()
    alpha.save(buf, "PNG", pnginfo=info, exif=exif_bytes())
    files["alpha.png"] = buf.getvalue()

    frames = [Image.new("P", (120, 80), i) for i in (1, 2)]
    buf = io.BytesIO()
    frames[0].save(buf, "GIF", save_all=True, append_images=frames[1:], duration=100, loop=0)
    files["anim.gif"] = buf.getvalue()

    buf = io.BytesIO()
    Image.new("RGB", (200, 100), GREEN).save(buf, "WEBP", exif=exif_bytes())
    files["exif.webp"] = buf.getvalue()

    buf = io.BytesIO()
    Image.new("CMYK", (160, 120), (0, 255, 255, 0)).save(buf, "JPEG")
    files["cmyk.jpg"] = buf.getvalue()

    files["text.jpg"] = b"This is a text file, named as if it were a photo.\n" * 20
    files["drawing.svg"] = (b'<?xml version="1.0"?>\n<svg xmlns="http://www.w3.org/2000/svg" '
                            b'width="10" height="10"><script>alert(1)</script></svg>\n')
    files["truncated.jpg"] = files["phone.jpg"][: len(files["phone.jpg"]) // 2]
    files["truncated.png"] = files["alpha.png"][: len(files["alpha.png"]) * 2 // 3]
    files["bomb.png"] = bomb()
    for name, data in files.items():
        with open(f"{out}/{name}", "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
