"""Helpers shared by the loaders: the extension check, base metadata and table trimming."""

import functools
from typing import Any, Callable, Union

from sorvane._native.loader.loader_utils import (
    check_file_extension as _check_file_extension,
    create_base_element_metadata,
    trim_table_empty_cells,
)


def validate_file_extension(
    expected_extensions: Union[str, list[str]], loader_name: str
) -> Callable[[Callable[..., Any]], Callable[..., Any]]:
    """Wraps a loader's ``load`` so that a source with another extension is refused first.

    The source is the second positional argument (after the loader) or the named ``source``.
    """

    def decorator(load: Callable[..., Any]) -> Callable[..., Any]:
        @functools.wraps(load)
        def wrapper(*args: Any, **kwargs: Any) -> Any:
            source = args[1] if len(args) >= 2 else kwargs["source"]
            _check_file_extension(source, expected_extensions, loader_name)
            return load(*args, **kwargs)

        return wrapper

    return decorator
