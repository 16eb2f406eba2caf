"""One validator's verdict on one input."""

from sorvane._native.validator.model.validator_result import ValidatorResult

__all__ = ["ValidatorResult"]
