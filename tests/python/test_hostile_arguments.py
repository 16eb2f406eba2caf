"""Arguments whose length or truth is hostile: a list that claims more items than it holds, one
whose iteration raises, a text whose __len__ or __bool__ raises. A claimed length never sizes
memory (the items are copied as they are), and an exception the caller's object raises reaches
the caller unchanged: never SystemError, an empty MemoryError or a native allocation failure."""

import pytest

from sorvane.data_generator import LLMTextRewriteDataGenerator, MultiModelImageCaptionDataGenerator
from sorvane.loader.html.utils.table_utils import TableUtils
from sorvane.loader.loader_utils import trim_table_empty_cells
from sorvane.loader.txt import TXTLoader
from sorvane.parser.html.nested.html_json_processor import HTMLJsonProcessor
from sorvane.platform.crawler import Headers, LinkExtractor, SelectorList
from sorvane.platform.text_splitter import RecursiveCharacterTextSplitter


class Refused(Exception):
    """What the caller's own objects raise."""


class Boastful(list):
    """A list that says it holds far more items than any memory could."""

    def __len__(self):
        return 10**18


class Unwalkable(list):
    """A list whose iteration fails."""

    def __iter__(self):
        raise Refused("no iteration")


def set_prefixes(prefixes):
    loader = TXTLoader()
    loader.supported_prefix_mime_types = prefixes
    return loader.supported_prefix_mime_types


def setlist(values):
    headers = Headers()
    headers.setlist("a", values)
    return headers.getlist("a")


# Each entry point takes a list made by `make` from its items and answers with something to
# compare against its answer for a plain list.
ENTRY_POINTS = {
    "LinkExtractor.allow": (["a"], lambda values: LinkExtractor(allow=values).allow_res),
    "LinkExtractor.deny": (["a"], lambda values: LinkExtractor(deny=values).deny_res),
    "Headers.setlist": (["x", "y"], setlist),
    "SelectorList": ([1, 2], lambda values: list(SelectorList(values))),
    "RecursiveCharacterTextSplitter.separators": (
        ["|"], lambda values: RecursiveCharacterTextSplitter(separators=values, chunk_size=3,
                                                             chunk_overlap=0).split_text("ab|cd|ef")),
    "trim_table_empty_cells.table": ([["a", ""], ["", ""]], trim_table_empty_cells),
    "trim_table_empty_cells.row": (["a", ""], lambda row: trim_table_empty_cells([row, ["", ""]])),
    "TXTLoader.supported_prefix_mime_types": (["text/"], lambda values: TXTLoader(
        supported_prefix_mime_types=values).supported_prefix_mime_types),
    "TXTLoader.supported_prefix_mime_types=": (["text/"], set_prefixes),
    "HTMLJsonProcessor.print_row.row": (["a", "bb"], lambda row: HTMLJsonProcessor.print_row(row, [3, 3])),
    "HTMLJsonProcessor.print_row.col_size": ([3, 3], lambda sizes: HTMLJsonProcessor.print_row(["a", "bb"], sizes)),
    "TableUtils.print_row.row": (["a", "bb"], lambda row: TableUtils.print_row(row, [3, 3])),
}
NATIVE = [name for name in ENTRY_POINTS if not name.startswith(("LinkExtractor", "Headers", "SelectorList"))]


@pytest.mark.parametrize("name", ENTRY_POINTS)
def test_a_list_that_claims_more_items_than_it_holds_is_taken_as_it_is(name):
    items, call = ENTRY_POINTS[name]
    assert call(Boastful(items)) == call(list(items))


@pytest.mark.parametrize("name", NATIVE)
def test_a_list_whose_iteration_raises_gives_the_callers_exception(name):
    items, call = ENTRY_POINTS[name]
    with pytest.raises(Refused, match="no iteration"):
        call(Unwalkable(items))


# Mappings of keys whose truth cannot be read (a str in their place is refused as no mapping).
class LengthRefused(dict):
    def __len__(self):
        raise Refused("no length")


class TruthRefused(dict):
    def __bool__(self):
        raise Refused("no truth")


@pytest.mark.parametrize("generator", [LLMTextRewriteDataGenerator, MultiModelImageCaptionDataGenerator])
@pytest.mark.parametrize("keys, message", [(LengthRefused(k="v"), "no length"), (TruthRefused(k="v"), "no truth")])
def test_api_keys_whose_truth_raises_give_the_callers_exception_every_time(generator, keys, message):
    for _ in range(3):  # the later ones were refused as SystemError
        with pytest.raises(Refused, match=message):
            generator(model_api_keys=keys)
