"""Copies of a caller's collections, made by iteration alone."""


def items_of(values):
    """The items of `values`, in a new list that grows as they come. The length the object
    reports (its __len__ or __length_hint__, which a subclass may make up) never sizes the list
    up front, so a list that claims more items than it holds is copied as it is."""
    return [item for item in values]
