"""Loads one document through a pipeline and prints its elements."""

import json
import sys

from sorvane.loader import PipelineLoader


def loader_for(path):
    extension = path.rsplit(".", 1)[-1].lower()
    if extension in ("csv", "tsv", "psv", "ssv"):
        from sorvane.loader.csv import PandasLoader

        return PandasLoader()
    if extension == "xlsx":
        from sorvane.loader.xlsx import OpenpyxlLoader

        return OpenpyxlLoader()
    if extension == "json":
        from sorvane.loader.json import JSONElementsLoader, VantiroJSONLoader

        with open(path, encoding="utf-8") as file:
            is_crawl = file.read(1).strip() == "{"
        return VantiroJSONLoader() if is_crawl else JSONElementsLoader()
    from sorvane.loader.txt import TXTLoader

    return TXTLoader()


def main():
    path = sys.argv[1]
    pipeline = PipelineLoader()
    pipeline.add_loader(loader_for(path))
    elements = pipeline.load(path)
    for number, element in enumerate(elements, 1):
        metadata = dict(element["metadata"])
        if "raw_table" in metadata:
            metadata["raw_table"] = f"<{len(metadata['raw_table'])} rows>"
        print(f"--- element {number}: {element['structure']}")
        print(element["text"].rstrip("\n"))
        print("metadata:", json.dumps(metadata, ensure_ascii=False))
    print(f"{len(elements)} element(s) from {path}")


if __name__ == "__main__":
    main()
