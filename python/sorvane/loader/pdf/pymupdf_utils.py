"""Image, link and page helpers of the PDF loaders that read pages through MuPDF."""

from sorvane._native.loader.pdf.pymupdf_utils import (
    convert_page_to_image_base64,
    create_page_element,
    extract_image_element,
    find_related_link,
    fix_image_with_transform,
)
