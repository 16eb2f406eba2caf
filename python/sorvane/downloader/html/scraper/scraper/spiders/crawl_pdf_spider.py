"""The crawl spider that prints every HTML page linked from the start pages to a PDF file."""

import os
from typing import Any, AsyncIterator, Coroutine, Union

from sorvane.downloader.html.scraper.scraper.spiders.crawl_spider import CrawlBaseSpider
from sorvane.downloader.html.utils.web_utils import clean_url
from sorvane.platform.crawler import PageMethod, Request, Response


def reserve_pdf_name(cleaned_url: str) -> str:
    """Creates and returns a new file name from the first 60 characters of the cleaned address:
    "<name>.pdf", or "<name>_2.pdf", "<name>_3.pdf", ... when that file already exists, so two
    pages never print into one file."""
    stem = cleaned_url[:60]
    number = 1
    while True:
        name = f"{stem}.pdf" if number == 1 else f"{stem}_{number}.pdf"
        try:
            with open(name, "xb"):
                return name
        except FileExistsError:
            number += 1


class CrawlPDFSpider(CrawlBaseSpider):
    name = "crawl_pdf_spider"

    def _browser_meta(self) -> dict[str, Any]:
        return {
            "playwright": True,
            "playwright_include_page": True,
            "playwright_page_methods": [PageMethod("wait_for_timeout", 5000)],
            "errback": self.errback,
        }

    def add_playwright(self, request: Request, response: Response) -> Request:
        request.meta.update(self._browser_meta())
        return request

    async def start(self) -> AsyncIterator[Request]:
        for url in self.start_urls:
            yield Request(url, meta=self._browser_meta())

    def parse_start_url(self, response: Response) -> Union[list[Request], Coroutine[Any, Any, list[Request]]]:
        # A start page is only read for its links; its browser page is released at once.
        page = response.meta.get("playwright_page")
        if page is not None:
            return self._close_then([], page)
        return []

    async def _close_then(self, result: list[Request], page: Any) -> list[Request]:
        await page.close()
        return result

    async def parse_web(self, response: Response) -> None:
        page = response.meta.get("playwright_page")
        try:
            content_type = response.headers.get("Content-Type", b"").decode("utf-8")
            if "text/html" in content_type:
                page = response.meta["playwright_page"]
                name = reserve_pdf_name(clean_url(response.url))
                try:
                    await page.pdf(path=name)
                except BaseException:
                    os.unlink(name)
                    raise
                await page.close()
                page = None
                self.logger.info(f"Saved PDF for {response.url}")
                item = response.body
            else:
                item = b""
            self.callback(response.url, item)
        except Exception as error:
            self.logger.error(f"Failed to parse web: {error}")
            self.callback(response.url, error)
        finally:
            if page is not None:
                await page.close()
