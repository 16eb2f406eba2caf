"""The PDF table layer: a page with its objects and the ruled tables found on it, as the table
loaders' steps take them."""

from sorvane._native.platform.pdf_tables import Page, PageObject, Table
