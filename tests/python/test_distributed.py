"""A configured road runs on worker processes of a local cluster and gives the local result."""

import os

from distributed import Client, LocalCluster

from sorvane.chunker.structured_element import StructuredElementChunker
from sorvane.chunker.table import TableChunker
from sorvane.loader import PipelineLoader
from sorvane.loader.pdf import PDFMinerLoader, PDFPlumberLoader
from sorvane.parser.document import PDFParser
from sorvane.platform.text_splitter import RecursiveCharacterTextSplitter

# Guards against a stuck cluster, far above the few seconds a run takes.
WAIT_SECONDS = 120


def comparable(chunks):
    # The load time and the chunk identities are made anew on every run.
    for chunk in chunks:
        chunk["metadata"].pop("loaded_datetime", None)
        for key in ("chunk_id", "previous_chunk", "next_chunk", "parent_chunk", "children_chunk"):
            chunk["metadata"].pop(key, None)
    return chunks


def test_a_road_shipped_to_two_worker_processes_gives_the_local_chunks(fixtures):
    source = str(fixtures / "pdf" / "b.pdf")
    loader = PipelineLoader()
    loader.add_loader(PDFMinerLoader())
    loader.add_loader(PDFPlumberLoader())
    parser = PDFParser()
    chunker = StructuredElementChunker(
        text_splitter=RecursiveCharacterTextSplitter(chunk_size=40, chunk_overlap=0),
        table_chunker=TableChunker(chunk_size=60, table_format="csv"),
    )
    local = comparable(chunker.chunk(parser.parse(loader.load(source)), file_id="b"))
    assert len(local) > 2 and any(chunk["structure"] == "table" for chunk in local)

    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                      worker_dashboard_address=None) as cluster, Client(cluster) as client:
        workers = set(client.run(os.getpid).values())
        assert len(workers) == 2 and os.getpid() not in workers
        # Each step a task of its own, so the components travel to the workers as settings.
        loaded = client.submit(loader.load, source, pure=False)
        parsed = client.submit(parser.parse, loaded, pure=False)
        chunked = client.submit(chunker.chunk, parsed, file_id="b", pure=False)
        remote = chunked.result(timeout=WAIT_SECONDS)

    assert comparable(remote) == local
