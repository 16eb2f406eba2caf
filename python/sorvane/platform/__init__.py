"""Stand-ins for the platform services the library calls: the result cache and the PDF layout layer."""
