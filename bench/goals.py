"""The goal lines the comparison scripts print; scripts/bench gathers them into its summary.

    GOAL <name>: <measured> (goal >= 40, met)
"""

import operator

_TESTS = {">=": operator.ge, "<=": operator.le}


def goal(name, measured, relation, target, unit=""):
    """Prints whether `measured` meets `relation target` and returns whether it does."""
    met = _TESTS[relation](measured, target)
    print(f"GOAL {name}: {measured:.2f}{unit} (goal {relation} {target}{unit}, {'met' if met else 'NOT met'})")
    return met
