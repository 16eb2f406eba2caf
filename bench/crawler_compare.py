"""Compares the crawler with python3-scrapy on three loopback jobs, AutoThrottle off on both:

    /usr/bin/python3 bench/crawler_compare.py

1. listing the 50,000 addresses of one sitemap (no page is fetched),
2. crawling a 2,000-page site by following the links of every page,
3. extracting the links of a 10 MB page.

Both sides run the same spider code in a fresh process each; the site is served by an
asyncio server in another process. Prints one RATIO line per job (targets: crawl time at most
0.5x the peer's, link extraction at most 1/3). Needs the built package on PYTHONPATH and
python3-scrapy installed.
"""

import json
import os
import subprocess
import sys
import tempfile
import textwrap
import time

PAGES = 2000
FANOUT = 10
LOCATIONS = 50000

SERVER = textwrap.dedent(r'''
    import asyncio, sys
    PAGES, FANOUT, LOCATIONS = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    sitemap = ("<?xml version='1.0'?><urlset xmlns='http://www.sitemaps.org/schemas/sitemap/0.9'>" +
               "".join(f"<url><loc>http://127.0.0.1:PORT/item/{i}</loc><lastmod>2024-01-01</lastmod></url>"
                       for i in range(LOCATIONS)) + "</urlset>")
    def page(i):
        links = "".join(f"<li><a href='/p/{j}'>page {j}</a></li>" for j in range(i * FANOUT + 1, i * FANOUT + FANOUT + 1) if j < PAGES)
        return f"<html><head><title>Page {i}</title></head><body><h1>Page {i}</h1><ul>{links}</ul><p>{'text ' * 200}</p></body></html>".encode()
    PAGE_CACHE = {}
    async def handle(reader, writer):
        try:
            while True:
                head = await reader.readuntil(b"\r\n\r\n")
                path = head.split(b" ", 2)[1].decode()
                status, ctype = "200 OK", "text/html; charset=utf-8"
                if path.startswith("/p/"):
                    i = int(path[3:])
                    body = PAGE_CACHE.get(i) or PAGE_CACHE.setdefault(i, page(i)) if i < PAGES else b""
                    if i >= PAGES: status = "404 Not Found"
                elif path == "/sitemap.xml":
                    body, ctype = SITEMAP, "application/xml"
                else:
                    status, body = "404 Not Found", b""
                writer.write(f"HTTP/1.1 {status}\r\nContent-Type: {ctype}\r\nContent-Length: {len(body)}\r\n\r\n".encode() + body)
                await writer.drain()
        except (asyncio.IncompleteReadError, ConnectionError):
            pass
        finally:
            writer.close()
    async def main():
        global SITEMAP
        server = await asyncio.start_server(handle, "127.0.0.1", 0, backlog=512)
        port = server.sockets[0].getsockname()[1]
        SITEMAP = sitemap.replace("PORT", str(port)).encode()
        print(port, flush=True)
        await server.serve_forever()
    asyncio.run(main())
''')

COMMON_SETTINGS = {
    "AUTOTHROTTLE_ENABLED": False,
    "CONCURRENT_REQUESTS": 32,
    "CONCURRENT_REQUESTS_PER_DOMAIN": 32,
    "LOG_LEVEL": "ERROR",
    "ROBOTSTXT_OBEY": False,
    "TELNETCONSOLE_ENABLED": False,
    "RETRY_TIMES": 2,
}

# One spider source for both frameworks; only the import line differs.
SPIDERS = textwrap.dedent(r'''
    import json, sys, time
    {imports}
    base, job, settings = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
    found = []

    class Lister(SitemapSpider):
        name = "lister"
        sitemap_urls = [base + "/sitemap.xml"]
        custom_settings = settings

        def sitemap_filter(self, entries):
            for entry in entries:
                found.append(entry["loc"])
            return ()

    class Walker(Spider):
        name = "walker"
        start_urls = [base + "/p/0"]
        custom_settings = settings

        def parse(self, response):
            found.append(response.url)
            for href in response.css("a::attr(href)").getall():
                yield response.follow(href, callback=self.parse)

    process = CrawlerProcess({extra})
    process.crawl(Lister if job == "sitemap" else Walker)
    start = time.perf_counter()
    process.start()
    print(json.dumps({{"seconds": time.perf_counter() - start, "count": len(set(found))}}))
''')

OURS = "from sorvane.platform.crawler import CrawlerProcess, SitemapSpider, Spider"
PEER = "from scrapy import Spider\nfrom scrapy.spiders import SitemapSpider\nfrom scrapy.crawler import CrawlerProcess"

EXTRACT = textwrap.dedent(r'''
    import json, sys, time
    {imports}
    body = open(sys.argv[1], "rb").read()
    best = float("inf")
    for _ in range(3):
        response = {response}("http://site.test/dir/page.html", body=body, headers={{"Content-Type": "text/html; charset=utf-8"}})
        start = time.perf_counter()
        links = LinkExtractor().extract_links(response)
        best = min(best, time.perf_counter() - start)
    print(json.dumps({{"seconds": best, "count": len(links)}}))
''')


def run_child(source, *args):
    # A script file rather than "-c": the peer reads its callbacks' source code.
    with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as f:
        f.write(source)
    try:
        out = subprocess.run([sys.executable, f.name, *args], check=True, capture_output=True, text=True,
                             env=dict(os.environ, PYTHONWARNINGS="ignore"))
    finally:
        os.unlink(f.name)
    return json.loads(out.stdout.strip().splitlines()[-1])


def best_of(repeats, source, *args):
    results = [run_child(source, *args) for _ in range(repeats)]
    return min(results, key=lambda r: r["seconds"])


def page_of_links(path, size=10 * 1024 * 1024):
    parts, total, i = ["<html><body>"], 0, 0
    while total < size:
        chunk = (f"<div class='item'><a href='/section/{i % 500}/item-{i}.html?ref=list&amp;p={i % 7}'>Item {i}</a>"
                 f" <span>{'filler text ' * 4}</span></div>\n")
        parts.append(chunk)
        total += len(chunk)
        i += 1
    parts.append("</body></html>")
    with open(path, "w") as f:
        f.write("".join(parts))


def main():
    server = subprocess.Popen([sys.executable, "-c", SERVER, str(PAGES), str(FANOUT), str(LOCATIONS)],
                              stdout=subprocess.PIPE, text=True)
    try:
        port = int(server.stdout.readline())
        base = f"http://127.0.0.1:{port}"
        settings = json.dumps(COMMON_SETTINGS)
        ours_src = SPIDERS.format(imports=OURS, extra="")
        peer_src = SPIDERS.format(imports=PEER, extra="")
        for job, label, expected in (("sitemap", "sitemap listing of 50,000 addresses", LOCATIONS),
                                     ("crawl", "2,000-page crawl", PAGES)):
            ours = best_of(3, ours_src, base, job, settings)
            peer = best_of(3, peer_src, base, job, settings)
            if ours["count"] != expected or peer["count"] != expected:
                raise SystemExit(f"{job}: counts differ from {expected}: ours {ours['count']}, peer {peer['count']}")
            print(f"RATIO crawler {label}: sorvane {ours['seconds']:.3f}s, scrapy {peer['seconds']:.3f}s, "
                  f"{ours['seconds'] / peer['seconds']:.2f}x of the peer's time (goal <= 0.5)")
    finally:
        server.kill()
        server.wait()

    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "links.html")
        page_of_links(path)
        ours = run_child(EXTRACT.format(imports="from sorvane.platform.crawler import LinkExtractor, Response",
                                        response="Response"), path)
        peer = run_child(EXTRACT.format(imports="from scrapy.linkextractors import LinkExtractor\n"
                                                "from scrapy.http import HtmlResponse", response="HtmlResponse"), path)
        if ours["count"] != peer["count"]:
            raise SystemExit(f"link counts differ: ours {ours['count']}, peer {peer['count']}")
        print(f"RATIO crawler link extraction (10 MB, {ours['count']} links): sorvane {ours['seconds']:.3f}s, "
              f"scrapy {peer['seconds']:.3f}s, {ours['seconds'] / peer['seconds']:.2f}x of the peer's time "
              f"(goal <= 0.33)")


if __name__ == "__main__":
    main()
