"""In-place operations on the dictionaries of the nested content tree."""

from sorvane._native.loader.html.nested.dictionary_utils import DictionaryUtils
