"""The validator contract: skip inputs whose extension does not apply, else run `_validate`."""

from sorvane._native.validator.base_validator import BaseValidator

__all__ = ["BaseValidator"]
