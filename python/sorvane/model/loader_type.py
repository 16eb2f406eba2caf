"""The kinds of loader the loader router answers with."""

from sorvane._native.model.loader_type import LOADER_TYPE_KEY, LoaderType
