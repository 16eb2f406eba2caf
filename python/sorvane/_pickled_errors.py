"""Pickling of the library's exception classes whose constructors take other arguments than the
text they keep: such an error is rebuilt from its text and attributes, without running its
constructor again, so it crosses into another process (a process pool's worker) unchanged."""

import copyreg


def rebuilt_from_text(error):
    return copyreg.__newobj__, (type(error), *error.args), error.__dict__ or None
