"""Video helpers: recognising video files, the GStreamer start-up check, the audio track as an
audio file and frames at given times."""

from sorvane._native.loader.video import video_loader_utils as _native
from sorvane._native.loader.video.video_loader_utils import (
    AUDIO_NORMALIZATION_FACTOR,
    DEFAULT_SAMPLE_RATE,
    GSTREAMER_MAX_BUFFERS,
    INT16_TO_FLOAT_DIVISOR,
    PCM_16_MAX_VALUE,
    SUPPORTED_VIDEO_MIME_TYPES,
    _FORMAT_TO_ENCODER,
    _check_gstreamer_availability,
    audio_to_bytes,
    convert_video_to_audio_bytes,
    extract_video_frame_at_timestamp,
    is_supported_video_file,
    logger,
)

# GStreamer is started once, when this module is first loaded; a failure is logged once here and
# raised by every extraction later.
_GSTREAMER_AVAILABLE, _GSTREAMER_ERROR_MSG = _native._gstreamer_probe_state()
