"""The personal-data anonymisation generator."""

from sorvane.data_generator.pii_data_generator.pii_text_anonymization_data_generator import (
    PIITextAnonymizationDataGenerator,
)

__all__ = ["PIITextAnonymizationDataGenerator"]
