"""Writes the seed corpus of ordered_members_fuzz: runs of operations (one byte each, then the
byte of its key) that grow objects past the size from which they are indexed, look keys up
until the index is built, and then change the object every way.

    /usr/bin/python3 fuzz/make_ordered_members_corpus.py
"""

import os

EMPLACE, SET, APPEND, ERASE_KEY, ERASE_RANGE, POP, LOOK_UP, COPY, MOVE = 0, 1, 2, 3, 4, 5, 6, 8, 9


def ops(*pairs):
    return bytes(byte for pair in pairs for byte in pair)


def grown(count):
    return ops(*[(SET, k) for k in range(count)], (LOOK_UP, 0), (LOOK_UP, 0), (LOOK_UP, 0))


SEEDS = {
    "grow_then_erase": grown(40) + ops((ERASE_KEY, 3), (LOOK_UP, 0), (ERASE_RANGE, 5), (10, 0),
                                       (LOOK_UP, 0), (POP, 0), (LOOK_UP, 0), (LOOK_UP, 0), (EMPLACE, 3), (LOOK_UP, 0)),
    "repeated_appends": grown(45) + ops((APPEND, 7), (APPEND, 44), (LOOK_UP, 0), (ERASE_KEY, 7), (LOOK_UP, 0),
                                        (LOOK_UP, 0), (LOOK_UP, 0), (ERASE_KEY, 7), (LOOK_UP, 0)),
    "copies_and_moves": grown(47) + ops((COPY, 0), (SET, 1), (MOVE, 0), (ERASE_KEY, 0), (COPY, 0), (LOOK_UP, 0)),
    "both_sides_of_the_size": grown(32) + ops((SET, 32), (LOOK_UP, 0), (LOOK_UP, 0), (POP, 0), (LOOK_UP, 0)),
}

if __name__ == "__main__":
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "ordered_members")
    os.makedirs(folder, exist_ok=True)
    for name, seed in SEEDS.items():
        with open(os.path.join(folder, name), "wb") as handle:
            handle.write(seed)
