"""The kinds of parser the parser router answers with."""

from sorvane._native.model.parser_type import PARSER_TYPE_KEY, ParserType
