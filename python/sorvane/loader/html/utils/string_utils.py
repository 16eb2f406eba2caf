"""Text helpers of the HTML loaders."""

from sorvane._native.loader.html.utils.string_utils import StringUtils
