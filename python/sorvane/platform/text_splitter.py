"""The recursive character text splitter the chunkers cut text with."""

from sorvane._native.platform.text_splitter import RecursiveCharacterTextSplitter, TextSplitter
