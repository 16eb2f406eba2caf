"""The records of the validators: their input and their result."""

from sorvane.validator.model.validator_input import ValidatorInput
from sorvane.validator.model.validator_result import ValidatorResult

__all__ = ["ValidatorInput", "ValidatorResult"]
