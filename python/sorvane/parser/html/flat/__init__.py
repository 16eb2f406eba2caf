"""Structure for the elements of the flat HTML loader, from the tags that enclosed them."""
