"""Scrapes the server's metrics page as Prometheus does (its Accept header, basic
authentication), parses the answer with prometheus_client's parser of the text format (a
malformed answer fails the parse, and this script with it) and prints what it holds as JSON:
the Content-Type and each family's type, help and samples.

Usage: python3 metrics_scrape.py URL USER PASSWORD
"""
import base64
import json
import sys
import urllib.request

from prometheus_client.parser import text_string_to_metric_families

# What Prometheus 2 sends when scraping.
ACCEPT = ("application/openmetrics-text;version=1.0.0,application/openmetrics-text;"
          "version=0.0.1;q=0.75,text/plain;version=0.0.4;q=0.5,*/*;q=0.1")


def main():
    url, user, password = sys.argv[1:4]
    token = base64.b64encode(f"{user}:{password}".encode()).decode()
    request = urllib.request.Request(
        url, headers={"Accept": ACCEPT, "Authorization": "Basic " + token})
    with urllib.request.urlopen(request, timeout=30) as response:
        content_type = response.headers.get("Content-Type")
        text = response.read().decode("utf-8")
    families = {}
    for family in text_string_to_metric_families(text):
        if family.name in families:
            raise SystemExit(f"family {family.name} appears twice")
        families[family.name] = {
            "type": family.type,
            "help": family.documentation,
            "samples": [{"name": s.name, "labels": s.labels, "value": s.value}
                        for s in family.samples],
        }
    print(json.dumps({"contentType": content_type, "families": families}))


if __name__ == "__main__":
    main()
