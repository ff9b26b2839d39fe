"""What a decoder finds in image files, one JSON object per file on standard output:

    /usr/bin/python3 check_images.py FILE...

{"file", "format", "width", "height", "exif" (tags of EXIF), "gps" (tags of its GPS block),
"xmp", "icc", "text" (PNG text chunks), "top", "bottom" (the pixel at the middle of the first
and last rows, as RGB)}. Decoding is Pillow's, wholly apart from the server's libvips.
"""

import json
import sys

from PIL import Image


def main():
    for name in sys.argv[1:]:
        with Image.open(name) as im:
            im.load()
            exif = im.getexif()
            rgb = im.convert("RGB")
            info = {
                "file": name,
                "format": im.format,
                "width": im.width,
                "height": im.height,
                "exif": len(exif),
                "gps": len(exif.get_ifd(0x8825)),
                "xmp": int("xmp" in im.info or "XML:com.adobe.xmp" in im.info or
                           any(m == "APP1" and v.startswith(b"http://ns.adobe.com/xap")
                               for m, v in getattr(im, "applist", []))),
                "icc": int("icc_profile" in im.info),
                "text": sorted(k for k in im.info if k not in ("dpi", "exif", "icc_profile",
                                                                "xmp", "jfif", "jfif_version",
                                                                "jfif_unit", "jfif_density",
                                                                "progressive", "progression",
                                                                "loop", "background",
                                                                "duration", "timestamp",
                                                                "transparency", "gamma",
                                                                "adobe", "adobe_transform")),
                "top": list(rgb.getpixel((im.width // 2, 1))),
                "bottom": list(rgb.getpixel((im.width // 2, im.height - 2))),
            }
        print(json.dumps(info))


if __name__ == "__main__":
    main()
