"""Stand-ins for the platform services the library calls (the result cache)."""
