"""One file on its way through the validators, with its open stream."""

from sorvane._native.validator.model.validator_input import ValidatorInput

__all__ = ["ValidatorInput"]
