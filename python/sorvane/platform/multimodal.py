"""Media-to-text services: speech-to-text and video-caption converters, their records, and reading pictures given as base64 or addresses."""

from sorvane._native.platform.multimodal import (
    AudioTranscript,
    BaseAudioToText,
    BaseVideoToCaption,
    OpenAIWhisperAudioToText,
    Segment,
    TextResult,
    VideoCaptionMetadata,
    YouTubeTranscriptAudioToText,
    get_image_binary,
)
