"""Replaces personal data in element texts with placeholders."""

from sorvane._native_pii.data_generator.pii_data_generator.pii_text_anonymization_data_generator import (
    _LANGDETECT_LOCK,
    PIITextAnonymizationDataGenerator,
)

__all__ = ["PIITextAnonymizationDataGenerator"]
