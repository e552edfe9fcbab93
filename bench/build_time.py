#!/usr/bin/env python3
"""What a build costs: a commit against another, built side by side in one run.

Usage: bench/build_time.py [--before REV] [--after REV] [--presets default,asan] [--jobs N]
                           [--rebuild] [--rebuild-preset P] [--demo] [--make-test] [--work DIR]

Clones the repository twice (at --before, default the first parent of --after, and at --after,
default HEAD) into a scratch folder and, for each preset, configures and builds both clones at
once with `ninja -jN` (default 8), without a compiler cache (CCACHE_DISABLE=1, no launcher), so
that both builds share the machine's load. For each it prints the wall time, the build's CPU
time as the sum of every step's time in .ninja_log (the figure bench/README.md compares; it
grows with the machine's load, hence the side-by-side builds) and the heaviest steps. The load
average is printed beside every figure.

--rebuild  then, in the default preset, appends one line to cli/pkg/quorvelclient/client.h and
           rebuilds, then the same for catalog.h: steps rebuilt and wall time at -jN.
           --rebuild-preset P does it in preset P of the after commit (built whole first; the
           preset the README names for working), the before commit's default preset beside it.
--demo     `make demo` in two more fresh clones, the before's on cores 0,1 and the after's on
           cores 2,3 (taskset), at once: wall time, and whether the demos printed the same
           (the sandbox's tokens, ports and the temporary home folder set aside).
--make-test  `make test` in a fresh clone of the after commit on cores 4,5.

Takes long: a whole build of each preset, twice. Packages must be installed (scripts/setup).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def load():
    return open("/proc/loadavg").read().split()[0]


def env():
    e = dict(os.environ, CCACHE_DISABLE="1")
    e.pop("CMAKE_CXX_COMPILER_LAUNCHER", None)
    return e


def clone(rev, dest):
    subprocess.run(["git", "clone", "-q", "--no-checkout", ROOT, dest], check=True)
    subprocess.run(["git", "-C", dest, "checkout", "-q", "--detach", rev], check=True)
    # The npm packages of the interop tests, copied rather than fetched, when this checkout has them.
    modules = os.path.join(ROOT, "tests/interop/node_modules")
    if os.path.isdir(modules):
        shutil.copytree(modules, os.path.join(dest, "tests/interop/node_modules"), symlinks=True)


def ninja_steps(build_dir):
    """(seconds, output) per step of the last build, a step with several outputs once."""
    steps = {}
    with open(os.path.join(build_dir, ".ninja_log")) as f:
        for line in f:
            if line.startswith("#"):
                continue
            start, end, _, output, cmdhash = line.split("\t")
            steps[(start, end, cmdhash.strip())] = ((int(end) - int(start)) / 1000, output)
    return list(steps.values())


def timed(cmd, cwd, log, **kw):
    started = time.time()
    with open(log, "w") as out:
        done = subprocess.run(cmd, cwd=cwd, env=env(), stdout=out, stderr=subprocess.STDOUT, **kw)
    return done.returncode, time.time() - started


def build(tree, preset, jobs, results):
    log = os.path.join(tree, f"build-{preset}.log")
    rc, _ = timed(["cmake", "--preset", preset], tree, log + ".configure")
    if rc != 0:
        results[tree] = f"configure failed, see {log}.configure"
        return
    before = load()
    rc, wall = timed(["ninja", "-C", f"build/{preset}", f"-j{jobs}"], tree, log)
    steps = ninja_steps(os.path.join(tree, "build", preset))
    results[tree] = dict(rc=rc, wall=wall, cpu=sum(s for s, _ in steps), steps=len(steps),
                         heaviest=sorted(steps, reverse=True)[:12], load=(before, load()))


def side_by_side(fn, trees, *args):
    results = {}
    threads = [threading.Thread(target=fn, args=(t, *args, results)) for t in trees]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


def source_of(output):
    """The source of an object file: cli/mcp/CMakeFiles/t.dir/x.cpp.o is cli/mcp/x.cpp."""
    m = re.search(r"^(.*?)CMakeFiles/[^/]+\.dir/(.+)\.o$", output)
    return m.group(1) + m.group(2) if m else output


def rebuild(tree, jobs, preset, results):
    out = {}
    for header in ["cli/pkg/quorvelclient/client.h", "cli/pkg/quorvelclient/catalog.h"]:
        with open(os.path.join(tree, header), "a") as f:
            f.write("// a one-line change\n")
        before = load()
        log = os.path.join(tree, f"rebuild-{os.path.basename(header)}.log")
        rc, wall = timed(["ninja", "-C", f"build/{preset}", f"-j{jobs}"], tree, log)
        counts = re.findall(r"^\[\d+/(\d+)\]", open(log).read(), re.M)
        out[header] = dict(rc=rc, wall=wall, steps=int(counts[-1]) if counts else 0,
                           load=(before, load()))
    results[tree] = out


DEMO_NOISE = [
    (re.compile(r"127\.0\.0\.1:\d+"), "127.0.0.1:PORT"),
    (re.compile(r"sandbox-[A-Za-z0-9_-]+"), "TOKEN"),
    (re.compile(r"/tmp/tmp\.\w+"), "HOME"),
    (re.compile(r"\"(fingerprint|token_fingerprint|elapsed_ms|duration_ms)\":\s*\"?[^,}\"]*\"?"), r'"\1":X'),
]


def demo_output(log):
    text = open(log, errors="replace").read()
    start = text.find("$ quorvel version")
    text = text[start:] if start >= 0 else text
    for regex, repl in DEMO_NOISE:
        text = regex.sub(repl, text)
    return text


def demo(tree, cores, results):
    log = os.path.join(tree, "demo.log")
    before = load()
    rc, wall = timed(["taskset", "-c", cores, "make", "demo"], tree, log)
    results[tree] = dict(rc=rc, wall=wall, load=(before, load()), log=log)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--before")
    parser.add_argument("--after", default="HEAD")
    parser.add_argument("--presets", default="default,asan")
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("--rebuild", action="store_true")
    parser.add_argument("--rebuild-preset", default="default")
    parser.add_argument("--demo", action="store_true")
    parser.add_argument("--make-test", action="store_true")
    parser.add_argument("--work")
    args = parser.parse_args()
    rev = lambda r: subprocess.run(["git", "-C", ROOT, "rev-parse", r], check=True,
                                   capture_output=True, text=True).stdout.strip()
    after = rev(args.after)
    before = rev(args.before or after + "^")
    work = args.work or tempfile.mkdtemp(prefix="build_time.")
    print(f"before {before[:10]}, after {after[:10]}, in {work}; {os.cpu_count()} cores, "
          f"-j{args.jobs}, load {load()}", flush=True)
    names = {"before": os.path.join(work, "before"), "after": os.path.join(work, "after")}
    for name, r in (("before", before), ("after", after)):
        if not os.path.isdir(names[name]):
            clone(r, names[name])
    cpu = {}
    for preset in filter(None, args.presets.split(",")):
        results = side_by_side(build, list(names.values()), preset, args.jobs)
        for name, tree in names.items():
            r = results[tree]
            if isinstance(r, str):
                print(f"{preset} {name}: {r}")
                continue
            cpu[(preset, name)] = r["cpu"]
            print(f"{preset} {name}: {'ok' if r['rc'] == 0 else 'FAILED'}, {r['steps']} steps, "
                  f"wall {r['wall']:.0f} s, CPU {r['cpu']:.0f} s summed over .ninja_log "
                  f"(load {r['load'][0]} -> {r['load'][1]})")
            for seconds, output in r["heaviest"]:
                print(f"    {seconds:6.1f} s  {source_of(output)}")
        if (preset, "before") in cpu and (preset, "after") in cpu:
            print(f"{preset}: after/before CPU {cpu[(preset, 'after')] / cpu[(preset, 'before')]:.2f}",
                  flush=True)
    if args.rebuild:
        presets = {"before": "default", "after": args.rebuild_preset}
        if args.rebuild_preset not in args.presets.split(","):
            results = {}
            build(names["after"], args.rebuild_preset, args.jobs, results)
        results = {}
        threads = [threading.Thread(target=rebuild, args=(names[n], args.jobs, presets[n], results))
                   for n in names]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for name, tree in names.items():
            for header, r in results[tree].items():
                print(f"one line in {header}, {name} ({presets[name]} preset): {r['steps']} steps, "
                      f"wall {r['wall']:.1f} s at -j{args.jobs} (load {r['load'][0]} -> {r['load'][1]})")
    if args.demo:
        trees = {}
        for name, r in (("before", before), ("after", after)):
            trees[name] = os.path.join(work, f"demo-{name}")
            if os.path.isdir(trees[name]):
                shutil.rmtree(trees[name])
            clone(r, trees[name])
        results = {}
        threads = [threading.Thread(target=demo, args=(trees[n], c, results))
                   for n, c in (("before", "0,1"), ("after", "2,3"))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for name, tree in trees.items():
            r = results[tree]
            print(f"make demo {name} (2 cores): {'ok' if r['rc'] == 0 else 'FAILED'}, "
                  f"wall {r['wall']:.0f} s (load {r['load'][0]} -> {r['load'][1]})")
        same = demo_output(results[trees["before"]]["log"]) == demo_output(results[trees["after"]]["log"])
        print(f"make demo: the two demos printed {'the same' if same else 'DIFFERENT output'}")
    if args.make_test:
        tree = os.path.join(work, "test-after")
        if os.path.isdir(tree):
            shutil.rmtree(tree)
        clone(after, tree)
        started = load()
        rc, wall = timed(["taskset", "-c", "4,5", "make", "test"], tree, os.path.join(tree, "test.log"))
        cpu_sum = sum(sum(s for s, _ in ninja_steps(os.path.join(tree, "build", p)))
                      for p in ("default", "asan"))
        print(f"make test after (2 cores): {'ok' if rc == 0 else 'FAILED'}, wall {wall:.0f} s, "
              f"CPU {cpu_sum:.0f} s over both presets' .ninja_log (load {started} -> {load()})")


if __name__ == "__main__":
    sys.exit(main())
