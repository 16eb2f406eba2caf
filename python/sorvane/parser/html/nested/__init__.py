"""Elements from the nested HTML loader's tree: titles, texts, lists, links, media and tables."""
