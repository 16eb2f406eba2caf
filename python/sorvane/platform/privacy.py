"""Personal-data recognisers, the placeholder anonymiser and language detection (the optional
"pii" group)."""

from sorvane._native_pii.platform.privacy import TextAnalyzer, TextAnonymizer, detect_language

__all__ = ["TextAnalyzer", "TextAnonymizer", "detect_language"]
