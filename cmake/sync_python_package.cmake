# Copies the Python sources of the package into the build tree, next to the extension module.
# file(COPY) skips files whose time stamps already match, so an unchanged tree costs nothing.
file(COPY ${SOURCE} DESTINATION ${DESTINATION} FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
