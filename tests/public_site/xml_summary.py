"""Fetches one XML document of the server over HTTP, parses it with xml.etree (a document that
is not well-formed fails the parse, and this script with it) and prints what it holds as JSON:
an Atom feed's head and entries, a sitemap's addresses with their alternates, or the files a
sitemap index names.

Usage: python3 xml_summary.py URL
"""
import json
import sys
import urllib.request
import xml.etree.ElementTree as ET

ATOM = "{http://www.w3.org/2005/Atom}"
SITEMAP = "{http://www.sitemaps.org/schemas/sitemap/0.9}"
XHTML = "{http://www.w3.org/1999/xhtml}"
XML_LANG = "{http://www.w3.org/XML/1998/namespace}lang"


def text(element, name):
    found = element.find(name)
    return None if found is None else found.text or ""


def links(element):
    return [dict(link.attrib) for link in element.findall(ATOM + "link")]


def feed(root):
    return {
        "lang": root.get(XML_LANG),
        "id": text(root, ATOM + "id"),
        "title": text(root, ATOM + "title"),
        "updated": text(root, ATOM + "updated"),
        "author": text(root, f"{ATOM}author/{ATOM}name"),
        "links": links(root),
        "entries": [
            {
                "id": text(e, ATOM + "id"),
                "title": text(e, ATOM + "title"),
                "links": links(e),
                "published": text(e, ATOM + "published"),
                "updated": text(e, ATOM + "updated"),
                "summary": text(e, ATOM + "summary"),
            }
            for e in root.findall(ATOM + "entry")
        ],
    }


def sitemap(root):
    return {
        "urls": [
            {
                "loc": text(u, SITEMAP + "loc"),
                "lastmod": text(u, SITEMAP + "lastmod"),
                "alternates": {a.get("hreflang"): a.get("href") for a in u.findall(XHTML + "link")},
            }
            for u in root.findall(SITEMAP + "url")
        ]
    }


def sitemap_index(root):
    return {
        "sitemaps": [
            {"loc": text(s, SITEMAP + "loc"), "lastmod": text(s, SITEMAP + "lastmod")}
            for s in root.findall(SITEMAP + "sitemap")
        ]
    }


def main():
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(sys.argv[1], timeout=30) as res:
        content_type = res.headers.get("Content-Type")
        body = res.read()
    root = ET.fromstring(body)
    kinds = {ATOM + "feed": feed, SITEMAP + "urlset": sitemap, SITEMAP + "sitemapindex": sitemap_index}
    if root.tag not in kinds:
        sys.exit(f"unexpected root element {root.tag}")
    out = kinds[root.tag](root)
    out["contentType"] = content_type
    json.dump(out, sys.stdout, ensure_ascii=False)


main()
