"""Media-to-text services: speech-to-text, video-caption and image-caption converters, their records
and caption presets, and reading pictures given as base64 or addresses."""

from sorvane._native.platform.multimodal import (
    DEFAULT_SYSTEM_PROMPT,
    DEFAULT_USER_PROMPT,
    NOT_GIVEN,
    AudioTranscript,
    BaseAudioToText,
    BaseImageToCaption,
    BaseVideoToCaption,
    CaptionConstants,
    ImageToTextConstants,
    LMBasedImageToCaption,
    OpenAIWhisperAudioToText,
    Segment,
    TextResult,
    VideoCaptionMetadata,
    YouTubeTranscriptAudioToText,
    get_image_binary,
)
