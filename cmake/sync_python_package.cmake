# Copies the Python sources of the package, its type stubs and py.typed into the build tree, next
# to the extension module.
# file(COPY) skips files whose time stamps already match, so an unchanged tree costs nothing.
file(COPY ${SOURCE} DESTINATION ${DESTINATION} FILES_MATCHING PATTERN "*.py" PATTERN "*.pyi" PATTERN "py.typed"
     PATTERN "__pycache__" EXCLUDE)
