"""The nested HTML walk from a Python subclass: overriding no step costs nothing, and one
overridden step costs a Python call per use of that step only.

    /usr/bin/python3 bench/html_processor_override_compare.py [blocks]

Prints RATIO lines: a subclass without overrides against the native class (target: at most
1.1x), and a subclass overriding `add_link` against the native class (the cost of that one
Python step per text piece). Needs the built package on PYTHONPATH.
"""

import sys
import timeit

from sorvane.parser.html.nested.html_json_processor import HTMLJsonProcessor

HEAD = {"source": "bench.html", "source_type": "html", "loaded_datetime": "2024-01-01 00:00:00", "title": "Bench"}


def text(value):
    return {"tag": "text", "content": value}


def node(tag, *children, **attrs):
    return {"tag": tag, "class": None, "content": list(children), **attrs}


def page(blocks):
    nodes = []
    for i in range(blocks):
        if i % 3 == 0:
            nodes.append(node("ul", *[node("li", text(f"item {i}.{k}")) for k in range(3)]))
        elif i % 3 == 1:
            nodes.append(node("p", text(f"Paragraph {i}"), node("b", text("bold")), node("a", text("link"), href="u")))
        else:
            nodes.append(node("div", node("section", node("span", text(f"deep {i}")))))
    nodes[0]["metadata"] = dict(HEAD)
    return nodes


class NoOverrides(HTMLJsonProcessor):
    pass


class OneOverride(HTMLJsonProcessor):
    def add_link(self, data):
        return super().add_link(data)


def best_of(repeats, call):
    return min(timeit.repeat(call, number=1, repeat=repeats))


def main():
    blocks = int(sys.argv[1]) if len(sys.argv) > 1 else 20000
    tree = page(blocks)
    native = best_of(5, lambda: HTMLJsonProcessor().process_item(tree))
    plain_subclass = best_of(5, lambda: NoOverrides().process_item(tree))
    one_override = best_of(3, lambda: OneOverride().process_item(tree))
    print(f"TIME native {native:.3f}s, subclass without overrides {plain_subclass:.3f}s, "
          f"subclass overriding add_link {one_override:.3f}s ({blocks} blocks)")
    print(f"RATIO subclass without overrides / native: x{plain_subclass / native:.2f} (target: at most 1.1)")
    print(f"RATIO subclass overriding add_link / native: x{one_override / native:.2f}")


if __name__ == "__main__":
    main()
