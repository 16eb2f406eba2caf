"""Stand-ins for the platform services the library calls: the result cache, the PDF layout layer, the PDF page reader and the media-to-text services."""
