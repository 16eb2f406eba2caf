"""Stand-ins for the platform services the library calls: the result cache, the PDF layout
layer, the PDF page reader, the recursive text splitter of the chunkers, the HTTP and document
service clients and the media-to-text services."""
