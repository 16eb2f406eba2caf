"""Times the HTML loaders against lean python3-lxml walks that make the same texts.

    /usr/bin/python3 bench/html_lxml_compare.py [pages]

The flat peer parses the page with lxml.html and walks the body once, making the same block
text runs as HTMLFlatLoader (links inlined as [text](href), lists with their markers, tables in
pipe form, images as their ids) with a list of tag names as the only metadata. The nested peer
makes the same nested items as HTMLNestedLoader. Both are checked to give our texts before
anything is timed. Prints GOAL lines (goals.py) for each loader: the speed ratio (peer CPU time / ours, best of
rounds taking turns with the peer, goal at least 1.5), the peak memory ratio (ours / peer's,
each the best of three fresh processes, goal at most 1.5) and the speed-up of four threads over
one (wall time, goal at least 3; only meaningful on a machine with idle cores).

Then the same for HTMLFlatLoader on the real manuals of real_html_pages.py, against the walk of
html_lxml_page_walk.py (checked to give our texts on each page): a TIME line per page, and GOAL
lines for the page where we lead least (speed, goal at least 1.5) and the one where we take the
most memory for the peer's (goal at most 1.5). Memory there is measured after a first small load
in each fresh process (the first load's figure is printed beside it). Then HTMLNestedLoader on a
news page of release notes (generate_release_notes_html.py, made when missing) and on each of the
real manuals, against the nested lxml walk (checked to give our texts): a TIME line per page and a
GOAL line for the page where we lead least (CPU time, goal at least 1.0). With `pages`, only the
real manuals and the news page are measured.

With `threads`, both loaders on nettle's HTML manual (a real page of 1 MB): eight loads on one
thread against two loads on each of four, best of five rounds taking turns; GOAL lines for the
speed-up of four threads (wall time, goal at least 2.0) and their CPU time per load over one
thread's (goal at most 1.2), with the page faults each took. Each loader's result on four threads
is first checked to equal its result on one, and an OUTPUT line (output_digest.py) gives a digest
of it. A BOUND line gives the most four threads can gain by Amdahl's law: from the share of a
load that holds the interpreter lock, as a probe thread sees it, and from the share the output
alone sets, timed as making the same objects from marshal's byte form (which needs the lock too).
A second BOUND line gives what this machine's cores allow: the same eight loads in four fresh
processes against one, which share no lock and no allocator, so four threads gain no more. A third
gives the CPU time per load that making the output's objects alone (marshal, as above) takes on
four threads over one thread, timed the same way: what the interpreter's share of a load costs
when four threads take turns at it. Weighted by the share of a load that holds the lock, with four
processes' figure for the rest, it estimates what the interpreter and the machine alone add to a
load's CPU time on four threads. The loads of the goal lines run on new threads each round; a
last TIME line runs them on threads that a pool keeps between rounds, as a host would, which
do not pay for a thread's exit (the C library hands the memory of the thread's heap back then,
and the next thread faults it in again).
Needs the built package on PYTHONPATH (build-<you>/python).
"""

import concurrent.futures
import hashlib
import json
import marshal
import os
import resource
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from generate_html import PATH, write_page  # noqa: E402
import generate_release_notes_html  # noqa: E402
from goals import goal  # noqa: E402
from output_digest import output_text, print_output  # noqa: E402
from html_lxml_page_walk import peer_page  # noqa: E402
from real_html_pages import page_paths, read_page  # noqa: E402
import lxml.html  # noqa: E402

BLOCKS = {"p", "h1", "h2", "h3", "h4", "h5", "h6", "li", "td", "th", "span", "div", "title"}
SKIPPED = {"script", "style"}


def clean(text):
    return " ".join(text.split())


def pipe_table(grid):
    """The pipe form: numeric columns right-aligned, others left, as the loader writes tables."""
    header, rows = grid[0], grid[1:]
    columns = len(header)
    numeric = [bool(rows) and all(row[c].lstrip("-").isdigit() for row in rows) for c in range(columns)]
    widths = [max([len(header[c]) + 2] + [len(row[c]) for row in rows]) for c in range(columns)]

    def line(cells):
        out = []
        for c, cell in enumerate(cells):
            out.append(" " + (cell.rjust(widths[c]) if numeric[c] else cell.ljust(widths[c])) + " ")
        return "|" + "|".join(out) + "|"

    rule = "|" + "|".join(("-" * (w + 1) + ":") if numeric[c] else (":" + "-" * (w + 1))
                          for c, w in enumerate(widths)) + "|"
    return "\n".join([line(header), rule] + [line(row) for row in rows])


class FlatWalk:
    """One pass over the tree; inline text gathers into the enclosing block."""

    def __init__(self):
        self.out = []

    def inline_text(self, node):
        parts = [clean(node.text or "")]
        for child in node:
            if child.tag == "a":
                parts.append(f"[{clean(child.text_content())}]({child.get('href', '')})")
            elif child.tag not in SKIPPED and isinstance(child.tag, str):
                parts.append(self.inline_text(child))
            parts.append(clean(child.tail or ""))
        return " ".join(p for p in parts if p)

    def list_text(self, node, depth):
        lines = []
        for index, item in enumerate(node.iterchildren("li"), 1):
            marker = "-" if node.tag == "ul" else f"{index}."
            words = [clean(item.text or "")]
            nested = []
            for child in item:
                if child.tag in ("ul", "ol"):
                    nested.append(self.list_text(child, depth + 1))
                else:
                    words.append(self.inline_text(child))
                words.append(clean(child.tail or ""))
            # An item that holds a list keeps a space before the line break, as the loader writes it.
            lines.append("  " * depth + marker + " " + " ".join(w for w in words if w) + (" " if nested else ""))
            lines.extend(nested)
        return "\n".join(lines)

    def walk(self, node, tags):
        for child in node:
            tag = child.tag
            if not isinstance(tag, str) or tag in SKIPPED:
                continue
            path = tags + [tag]
            if tag in ("ul", "ol"):
                self.out.append({"text": self.list_text(child, 0), "metadata": {"html_tags": path}})
            elif tag == "table":
                grid = [[clean(cell.text_content()) for cell in row.iterchildren("td", "th")]
                        for row in child.iter("tr")]
                self.out.append({"text": pipe_table(grid), "metadata": {"html_tags": path}})
            elif tag == "img":
                src = child.get("src", "")
                media_id = "image_" + hashlib.sha256(src.encode()).hexdigest()[:16]
                self.out.append({"text": f"[{media_id}]", "metadata": {"html_tags": path}})
            elif tag in BLOCKS and not any(isinstance(c.tag, str) and c.tag in BLOCKS | {"ul", "ol", "table", "img"}
                                           for c in child):
                text = self.inline_text(child)
                if text:
                    self.out.append({"text": text, "metadata": {"html_tags": path}})
            else:
                self.walk(child, path)


def peer_flat(page):
    root = lxml.html.document_fromstring(page)
    walk = FlatWalk()
    title = root.find(".//title")
    if title is not None:
        walk.out.append({"text": clean(title.text_content()), "metadata": {"html_tags": ["title"]}})
    walk.walk(root.body, ["body"])
    return walk.out


def nested_items(node):
    out = []
    if node.text and clean(node.text):
        out.append({"tag": "text", "content": clean(node.text)})
    for child in node:
        tag = child.tag
        if isinstance(tag, str) and tag not in SKIPPED:
            item = {"tag": tag}
            if tag == "a":
                item["href"] = child.get("href")
            item["class"] = child.get("class")
            if tag in ("img", "br", "table", "svg", "input", "iframe", "embed", "audio", "video"):
                item["src"] = child.get("src")
            else:
                item["content"] = nested_items(child)
            out.append(item)
        if child.tail and clean(child.tail):
            out.append({"tag": "text", "content": clean(child.tail)})
    return out


def peer_nested(page):
    return nested_items(lxml.html.document_fromstring(page).body)


def nested_texts(items):
    stack, texts = list(reversed(items)), []
    while stack:
        item = stack.pop()
        if item.get("tag") == "text":
            texts.append(item["content"])
        stack.extend(reversed(item.get("content") or []) if isinstance(item.get("content"), list) else [])
    return texts


def interleaved(repeats, *calls):
    """The best CPU time and the best wall time of each call over `repeats` rounds, the calls
    taking turns so that a change in the machine's load falls on all of them alike."""
    cpu = [float("inf")] * len(calls)
    wall = [float("inf")] * len(calls)
    for _ in range(repeats):
        for index, call in enumerate(calls):
            start_cpu, start_wall = time.process_time(), time.perf_counter()
            call()
            cpu[index] = min(cpu[index], time.process_time() - start_cpu)
            wall[index] = min(wall[index], time.perf_counter() - start_wall)
    return cpu, wall


def threaded(threads, call, rounds):
    def work():
        for _ in range(rounds):
            call()
    workers = [threading.Thread(target=work) for _ in range(threads)]
    start = time.perf_counter()
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    return time.perf_counter() - start


def peak_memory(kind, path=PATH, warm=False):
    """Peak resident memory added by one load, measured in a fresh process (MB). With `warm`, a
    small page is loaded first: the code pages and set-up a first load brings in, which on a
    page of 100 KB weigh as much as the load itself, are then not counted."""
    code = f"""
import sys
sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})
import html_lxml_compare as c
from sorvane.loader.html import HTMLFlatLoader, HTMLNestedLoader
page = c.read_page({path!r})
loaders = {{"ours_flat": HTMLFlatLoader().load, "ours_nested": HTMLNestedLoader().load,
           "peer_flat": c.peer_flat, "peer_nested": c.peer_nested, "peer_page": c.peer_page}}
call = loaders[{kind!r}]
if {warm!r}:
    call("<html><head><title>t</title></head><body><p>a <a href='b'>c</a></p><ul><li>d</li></ul>"
         "<table><tr><th>e</th></tr><tr><td>1</td></tr></table></body></html>")
def status(field):
    for line in open("/proc/self/status"):
        if line.startswith(field + ":"):
            return int(line.split()[1])
with open("/proc/self/clear_refs", "w") as handle:  # the peak starts again from here
    handle.write("5")
before = status("VmRSS")
result = call(page)
print((status("VmHWM") - before) / 1024)
"""
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"html_lxml_compare: measuring the memory of {kind} on {path} failed:\n{done.stderr}")
    return float(done.stdout.strip())


def report(name, ours, peer, page, goal_speed=1.5, goal_memory=1.5, goal_threads=3.0):
    (c_ours, c_peer), (w_ours, w_peer) = interleaved(7, lambda: ours(page), lambda: peer(page))
    # CPU time: on a loaded machine the wall time also holds the time other processes ran.
    speed = c_peer / c_ours
    m_ours = min(peak_memory("ours_" + name) for _ in range(3))
    m_peer = min(peak_memory("peer_" + name) for _ in range(3))
    memory = m_ours / m_peer if m_peer > 0 else float("inf")
    serial = min(threaded(1, lambda: ours(page), 4) for _ in range(2))
    parallel = min(threaded(4, lambda: ours(page), 4) for _ in range(2))
    threads = 4 * serial / parallel
    print(f"TIME html_{name}_lxml: {len(page) / 1e6:.1f} MB page, CPU ours {c_ours:.3f}s, lxml walk {c_peer:.3f}s "
          f"(wall {w_ours:.3f}s, {w_peer:.3f}s); peak ours {m_ours:.0f} MB, lxml walk {m_peer:.0f} MB; "
          f"4 threads x 4 loads {parallel:.2f}s wall, 1 thread x 4 loads {serial:.2f}s; "
          f"load average {' '.join(open('/proc/loadavg').read().split()[:3])} on {os.cpu_count()} cores")
    goal(f"html_{name} speed vs lxml walk (CPU time)", speed, ">=", goal_speed, "x")
    goal(f"html_{name} peak memory vs lxml walk", memory, "<=", goal_memory, "x")
    # Wall time: meaningful only on a quiet machine (load below the core count).
    goal(f"html_{name} 4 threads vs 1", threads, ">=", goal_threads, "x")


def same_texts(name, ours, peer):
    """Exits naming the first element where the two lists of elements differ in text."""
    ours_texts = [e["text"] for e in ours]
    peer_texts = [e["text"] for e in peer]
    if ours_texts != peer_texts:
        first = next(i for i, (a, b) in enumerate(zip(ours_texts + [None], peer_texts + [None])) if a != b)
        sys.exit(f"html_lxml_compare: the {name} walk differs at element {first}: "
                 f"{ours_texts[first:first + 1]!r} vs {peer_texts[first:first + 1]!r}")


def report_pages(ours, goal_speed=1.5, goal_memory=1.5):
    """Our flat loads of the real manuals against the page walk, page by page."""
    speeds, memories = [], []
    for path in page_paths():
        page = read_page(path)
        name = os.path.basename(os.path.dirname(path)) + "/" + os.path.basename(path)
        same_texts(name, ours(page), peer_page(page))
        # Loads of a small page are repeated, so that a timed round is long enough to measure.
        repeats = max(1, 2_000_000 // len(page))

        def many(call):
            return lambda: [call(page) for _ in range(repeats)]

        # A round of a page lasts tens of milliseconds, short enough for this machine's changes
        # of speed to move the best of seven rounds by a sixth from run to run; the best of
        # twenty-one holds.
        (c_ours, c_peer), _ = interleaved(21, many(ours), many(peer_page))
        m_ours = min(peak_memory("ours_flat", path, warm=True) for _ in range(3))
        m_peer = min(peak_memory("peer_page", path, warm=True) for _ in range(3))
        cold_ours = min(peak_memory("ours_flat", path) for _ in range(3))
        cold_peer = min(peak_memory("peer_page", path) for _ in range(3))
        speeds.append((c_peer / c_ours, name))
        memories.append((m_ours / m_peer if m_peer > 0 else float("inf"), name))
        print(f"TIME html_flat_page_lxml {name}: {len(page) / 1e3:.0f} KB page, CPU per load ours "
              f"{c_ours / repeats * 1e3:.2f} ms, lxml page walk {c_peer / repeats * 1e3:.2f} ms "
              f"({c_peer / c_ours:.2f}x); peak after a first small load ours {m_ours:.1f} MB, lxml page walk "
              f"{m_peer:.1f} MB ({m_ours / m_peer if m_peer > 0 else float('inf'):.2f}x), as the first load "
              f"{cold_ours:.1f} MB and {cold_peer:.1f} MB")
    print(f"TIME html_flat_page_lxml: load average {' '.join(open('/proc/loadavg').read().split()[:3])} "
          f"on {os.cpu_count()} cores")
    speed, slowest = min(speeds)
    memory, largest = max(memories)
    goal(f"html_flat real pages speed vs lxml page walk (CPU time, least on {slowest})", speed, ">=", goal_speed, "x")
    goal(f"html_flat real pages peak memory vs lxml page walk (most on {largest})", memory, "<=", goal_memory, "x")


def report_nested_pages(ours, goal_speed=1.0):
    """Our nested loads of the news page and the real manuals against the nested lxml walk."""
    if not os.path.exists(generate_release_notes_html.PATH):
        generate_release_notes_html.write()
    speeds = []
    for path in [generate_release_notes_html.PATH] + page_paths():
        page = read_page(path)
        name = os.path.basename(os.path.dirname(path)) + "/" + os.path.basename(path)
        if nested_texts(ours(page)) != nested_texts(peer_nested(page)):
            sys.exit(f"html_lxml_compare: the nested walk gives other texts on {name}")
        repeats = max(1, 2_000_000 // len(page))

        def many(call):
            return lambda: [call(page) for _ in range(repeats)]

        (c_ours, c_peer), _ = interleaved(21, many(ours), many(peer_nested))
        speeds.append((c_peer / c_ours, name))
        print(f"TIME html_nested_page_lxml {name}: {len(page) / 1e3:.0f} KB page, CPU per load ours "
              f"{c_ours / repeats * 1e3:.2f} ms, lxml nested walk {c_peer / repeats * 1e3:.2f} ms ({c_peer / c_ours:.2f}x)")
    print(f"TIME html_nested_page_lxml: load average {' '.join(open('/proc/loadavg').read().split()[:3])} "
          f"on {os.cpu_count()} cores")
    speed, slowest = min(speeds)
    goal(f"html_nested pages speed vs lxml nested walk (CPU time, least on {slowest})", speed, ">=", goal_speed, "x")


THREADS_PAGE = "/usr/share/doc/nettle-dev/nettle.html"


def threaded_loads(threads, call, page, loads=8, pool=None):
    """Wall time, CPU time and minor page faults of `loads` loads shared by `threads` threads: new
    ones, or those of `pool`, which outlive the call."""
    def work():
        for _ in range(loads // threads):
            call(page)
    workers = [] if pool else [threading.Thread(target=work) for _ in range(threads)]
    faults, cpu, wall = resource.getrusage(resource.RUSAGE_SELF).ru_minflt, time.process_time(), time.perf_counter()
    if pool:
        for share in [pool.submit(work) for _ in range(threads)]:
            share.result()
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    return (time.perf_counter() - wall, time.process_time() - cpu,
            resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faults)


def report_pool(name, call, page, rounds):
    """Prints four threads against one, as the goal lines measure them, on the threads of two pools
    kept between rounds, each warmed by a round of its own."""
    pools = {workers: concurrent.futures.ThreadPoolExecutor(workers) for workers in (1, 4)}
    try:
        for workers, pool in pools.items():
            threaded_loads(workers, call, page, pool=pool)
        (w1, c1, f1), (w4, c4, f4) = one_and_four(
            rounds, lambda workers: threaded_loads(workers, call, page, pool=pools[workers]))
    finally:
        for pool in pools.values():
            pool.shutdown()
    print(f"TIME html_{name}_pool: on threads a pool keeps between rounds, 8 loads, 1 thread {w1:.3f}s wall "
          f"{c1:.3f}s CPU {f1} faults; 4 threads {w4:.3f}s wall {c4:.3f}s CPU {f4} faults: {w1 / w4:.2f}x, CPU per "
          f"load {c4 / c1:.2f}x one thread's")


def lock_held_seconds(call, page, gap=50e-6):
    """Wall seconds one load holds the interpreter lock, as a probe thread sees it: the probe
    spins reading the clock and counts every stretch longer than `gap` in which it could not
    run. The switch interval is shortened meanwhile, so the load waits little to take the lock
    back from the probe."""
    done = threading.Event()
    started = threading.Event()
    blocked = [0.0]

    def probe():
        last = time.perf_counter()
        started.set()
        while not done.is_set():
            now = time.perf_counter()
            if now - last > gap:
                blocked[0] += now - last
            last = now

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-4)
    try:
        prober = threading.Thread(target=probe)
        prober.start()
        started.wait()
        time.sleep(0.01)
        blocked[0] = 0.0
        start = time.perf_counter()
        call(page)
        wall = time.perf_counter() - start
        held = blocked[0]
        done.set()
        prober.join()
    finally:
        sys.setswitchinterval(interval)
    return held, wall


def four_thread_bound(serial, total):
    """The most four threads can gain over one (Amdahl) when `serial` of `total` seconds of a load
    hold the interpreter lock and the rest runs in parallel."""
    share = serial / total
    return 1 / (share + (1 - share) / 4)


def report_lock_floor(name, call, page, blob, single, rounds):
    """Prints the share of a load that holds the interpreter lock, and the floor the output sets:
    making the same Python objects from a compact byte form (`blob`, marshal's), all of which
    needs the lock too. Returns the four-thread bound of each, and the share of a load that holds
    the lock."""
    held = min(lock_held_seconds(call, page)[0] for _ in range(rounds))
    floor = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        made = marshal.loads(blob)
        floor = min(floor, time.perf_counter() - start)
        del made
    # The load as it would be if its locked part took only the floor's time.
    floor_total = single - min(held, single) + floor
    ours_bound, floor_bound = four_thread_bound(min(held, single), single), four_thread_bound(floor, floor_total)
    print(f"TIME html_{name}_lock: one load {single * 1e3:.1f} ms, holding the interpreter lock "
          f"{held * 1e3:.1f} ms ({held / single:.0%}), so 4 threads gain at most {ours_bound:.2f}x; "
          f"making the output's objects alone (marshal) {floor * 1e3:.1f} ms, {floor / floor_total:.0%} of a "
          f"load with only that locked, at most {floor_bound:.2f}x")
    return ours_bound, floor_bound, min(held, single) / single


def one_and_four(rounds, measure):
    """The (wall, CPU, faults) of `measure(1)` and of `measure(4)` in the round of least wall time
    each, the two taking turns."""
    best = {}
    for _ in range(rounds):
        for workers in (1, 4):
            measured = measure(workers)
            if workers not in best or measured[0] < best[workers][0]:
                best[workers] = measured
    return best[1], best[4]


PROCESS_LOADS = r"""
import json, resource, sys, time
sys.path.insert(0, sys.argv[1])
from real_html_pages import read_page
from sorvane.loader.html import HTMLFlatLoader, HTMLNestedLoader
call = {"flat": HTMLFlatLoader, "nested": HTMLNestedLoader}[sys.argv[2]]().load
page = read_page(sys.argv[3])
call(page)
call(page)
print("ready", flush=True)
sys.stdin.readline()
faults, cpu, wall = resource.getrusage(resource.RUSAGE_SELF).ru_minflt, time.process_time(), time.perf_counter()
for _ in range(int(sys.argv[4])):
    call(page)
print(json.dumps([time.perf_counter() - wall, time.process_time() - cpu,
                  resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faults]), flush=True)
"""


def process_loads(processes, name, path, loads=8):
    """Wall time, CPU time and minor page faults of `loads` loads shared by `processes` fresh
    interpreters, each warmed by two loads of its own, all let go at once: the same work as
    threaded_loads with nothing shared, so neither the interpreter lock nor its allocator."""
    children = [subprocess.Popen([sys.executable, "-c", PROCESS_LOADS, os.path.dirname(os.path.abspath(__file__)),
                                  name, path, str(loads // processes)],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True) for _ in range(processes)]
    try:
        for child in children:
            if child.stdout.readline().strip() != "ready":
                sys.exit(f"html_lxml_compare: a process loading {name} failed to start")
        start = time.perf_counter()
        for child in children:
            child.stdin.write("go\n")
            child.stdin.flush()
        measured = [json.loads(child.stdout.readline()) for child in children]
        wall = time.perf_counter() - start
    finally:
        for child in children:
            child.stdin.close()
            child.wait()
    return wall, sum(m[1] for m in measured), sum(m[2] for m in measured)


def report_processes(name, path, rounds):
    """Prints what four processes gain over one on the same loads: how far this machine's cores
    scale on this work (shared caches, memory bandwidth, page faults) with nothing else shared.
    Four threads of one interpreter gain at most this. Returns the speed-up and the CPU time per
    load over one process's."""
    (w1, c1, f1), (w4, c4, f4) = one_and_four(rounds, lambda workers: process_loads(workers, name, path))
    print(f"TIME html_{name}_processes {os.path.basename(path)}: 8 loads, 1 process {w1:.3f}s wall {c1:.3f}s CPU "
          f"{f1} faults; 4 processes {w4:.3f}s wall {c4:.3f}s CPU {f4} faults: {w1 / w4:.2f}x, CPU per load "
          f"{c4 / c1:.2f}x one process's")
    return w1 / w4, c4 / c1


def report_floor_threads(name, blob, rounds):
    """Prints the CPU time per load of making the output's objects alone from `blob` on four
    threads over one thread's, the eight loads shared as the loaders' are. All of it holds the
    interpreter lock, so the four threads take turns: what they cost over one thread is the
    interpreter's, which our loads pay too for the same objects. Returns the ratio."""
    def make(_):
        marshal.loads(blob)
    (w1, c1, f1), (w4, c4, f4) = one_and_four(rounds, lambda workers: threaded_loads(workers, make, None))
    print(f"TIME html_{name}_floor_threads: making the output's objects (marshal) 8 times, 1 thread "
          f"{c1 * 1e3:.1f} ms CPU {f1} faults; 4 threads {c4 * 1e3:.1f} ms CPU {f4} faults: CPU per load "
          f"{c4 / c1:.2f}x one thread's")
    return c4 / c1


def report_threads(loaders, path=THREADS_PAGE, rounds=5):
    page = read_page(path)
    for name, call in loaders:
        expected = call(page)
        results = []
        threads = [threading.Thread(target=lambda: results.append(call(page))) for _ in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        if len(results) != 4 or any(output_text(result) != output_text(expected) for result in results):
            sys.exit(f"html_lxml_compare: a load on four threads gave another {name} result")
        print_output(f"html_{name} {os.path.basename(path)}", expected)
        del results, expected
        (w1, c1, f1), (w4, c4, f4) = one_and_four(rounds, lambda workers: threaded_loads(workers, call, page))
        # The probe sees the lock held, or its own thread kept off a core: the least of many rounds.
        blob = marshal.dumps(call(page))
        ours_bound, floor_bound, locked = report_lock_floor(name, call, page, blob, w1 / 8, 21)
        floor_cpu = report_floor_threads(name, blob, 3 * rounds)
        print(f"TIME html_{name}_threads {os.path.basename(path)}: 8 loads, 1 thread {w1:.3f}s wall {c1:.3f}s CPU "
              f"{f1} faults; 4 threads {w4:.3f}s wall {c4:.3f}s CPU {f4} faults; load average "
              f"{' '.join(open('/proc/loadavg').read().split()[:3])} on {os.cpu_count()} cores")
        # Wall time: meaningful only on a quiet machine (load below the core count).
        goal(f"html_{name} real page 4 threads vs 1", w1 / w4, ">=", 2.0, "x")
        goal(f"html_{name} real page CPU per load on 4 threads vs 1", c4 / c1, "<=", 1.2, "x")
        print(f"BOUND html_{name} 4 threads vs 1: at most {ours_bound:.2f}x with the lock held as now, "
              f"{floor_bound:.2f}x were it held only to make the output's objects; measured {w1 / w4:.2f}x")
        processes, process_cpu = report_processes(name, path, rounds)
        print(f"BOUND html_{name} 4 threads vs 1 on this machine: four processes sharing nothing gain "
              f"{processes:.2f}x and take {process_cpu:.2f}x the CPU per load; four threads gain {w1 / w4:.2f}x "
              f"({w1 / w4 / processes:.0%} of it) and take {c4 / c1:.2f}x")
        # The part of a load that holds the lock taken to cost what the output's objects cost on four
        # threads, the rest what it costs in four processes, where only the machine adds.
        cpu_bound = locked * floor_cpu + (1 - locked) * process_cpu
        print(f"BOUND html_{name} CPU per load on 4 threads vs 1: making the output's objects alone takes "
              f"{floor_cpu:.2f}x on 4 threads, four processes sharing nothing {process_cpu:.2f}x; a load holding "
              f"the lock {locked:.0%} of its time, the two weighted {cpu_bound:.2f}x; ours {c4 / c1:.2f}x")
        report_pool(name, call, page, rounds)


def main():
    from sorvane.loader.html import HTMLFlatLoader, HTMLNestedLoader

    if sys.argv[1:] == ["threads"]:
        report_threads([("flat", HTMLFlatLoader().load), ("nested", HTMLNestedLoader().load)])
        return

    if sys.argv[1:] == ["pages"]:
        report_pages(HTMLFlatLoader().load)
        report_nested_pages(HTMLNestedLoader().load)
        return
    if not os.path.exists(PATH):
        write_page(PATH, 5)
    with open(PATH, encoding="utf-8") as handle:
        page = handle.read()
    flat, nested = HTMLFlatLoader(), HTMLNestedLoader()
    same_texts("flat", flat.load(page), peer_flat(page))
    if nested_texts(nested.load(page)) != nested_texts(peer_nested(page)):
        sys.exit("html_lxml_compare: the nested walk gives other texts")
    report("flat", flat.load, peer_flat, page)
    report("nested", nested.load, peer_nested, page)
    report_pages(flat.load)
    report_nested_pages(nested.load)


if __name__ == "__main__":
    main()
