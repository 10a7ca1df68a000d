#!/usr/bin/env python3
"""Whole-process benchmarks of the staged lark on the simulated runtime.

  bench/process_bench.py [--build DIR] [--runs N] [--skip-waits]

A start: lark's own CPU time and peak resident memory for a whole start
(the default scenario: the home application connects at once), the
platform's launcher replaced by a stand-in that exits 0 so that the
desktop registration's tools cost nothing, against a floor program linked
as lark is that does nothing (DIR/bench/lark_floor). Goal: at most 1.5
times the floor's, each. Runs alternate between lark and the floor, so that
a busy machine slows both alike; the medians are compared. Also printed,
not judged: the same start with the real xdg tools behind the simulated
launcher, with the CPU time of lark's children and the wall time, so that
what the desktop registration costs can be seen.

The waits, each run once for real (no preloaded sleep): CPU time lark
spends over a full minute of event polling that runs out (scenario
{"enable_home_app": false}) and over the full shutdown-mode wait (the quit
event never comes, and a server that does not end runs throughout). Each is
the run's CPU time less the median of the same start whose wait ends at
once (the quit event queued, no server running). Goal: at most 5 ms each.
Also printed, not judged: the floor program making the same sleeps (and,
for the shutdown, running the same server checks through the shell) and
nothing else, at the same time beside lark: what the wait's wake-ups cost
by themselves on this machine. On a kernel without interrupt time
accounting, interrupts are charged to whichever process they interrupt,
which the floor shows as well.

Each process runs under DIR/bench/measure_process, which reads the CPU time
of the process itself (not of the shells and tools it runs) and its peak
resident size from the kernel; see measure_process.c for how.

Every run gets a fresh temporary home, set up as the tests set one up: the
XDG directories inside it, the xdg tools in user mode, and a path registry
naming the staged runtime and the home's own config and log directories, so
that lark writes its log as on any start after the first.

Exit status 0 when every run ended as expected, whether or not a goal was
met; 1 when a run did not (its output is shown).
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile

START_GOAL = 1.5  # at most this many times the floor's CPU and memory
WAIT_GOAL_MS = 5.0  # at most this much CPU over a wait
TRIES = 3  # a run that ends otherwise than expected is tried this often


class Bench:
    def __init__(self, build, runs):
        self.build = os.path.abspath(build)
        self.runs = runs
        self.bin = os.path.join(self.build, "runtime", "bin", "linux64")
        self.lark = os.path.join(self.bin, "lark")
        self.heron = os.path.join(self.bin, "heron")
        self.measure = os.path.join(self.build, "bench", "measure_process")
        self.floor = os.path.join(self.build, "bench", "lark_floor")
        self.sim_launcher_dir = os.path.join(self.build, "sim", "bin")
        for path in (self.lark, self.heron, self.measure, self.floor,
                     os.path.join(self.sim_launcher_dir, "tolva-runtime-launch-client")):
            if not os.access(path, os.X_OK):
                sys.exit(f"process_bench: {path} is missing; build it first (make bench)")
        self.tmp = tempfile.mkdtemp(prefix="lark-process-bench-")
        # The stand-in launcher: `true` under the launcher's name.
        self.standin_dir = os.path.join(self.tmp, "standin")
        os.mkdir(self.standin_dir)
        true = shutil.which("true") or "/bin/true"
        os.symlink(true, os.path.join(self.standin_dir, "tolva-runtime-launch-client"))
        self.homes = 0
        self.failed = False

    def close(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def fresh_home(self):
        self.homes += 1
        home = os.path.join(self.tmp, f"home{self.homes}")
        for d in (".config/tandem", "config", "logs"):
            os.makedirs(os.path.join(home, d))
        registry = {
            "jsonid": "dozezozav",
            "version": 1,
            "runtime": [os.path.dirname(os.path.dirname(self.bin))],
            "config": [os.path.join(home, "config")],
            "log": [os.path.join(home, "logs")],
        }
        with open(os.path.join(home, ".config/tandem/tandempaths.vrpath"), "w") as f:
            json.dump(registry, f)
        return home

    def environment(self, home, launcher_dir, scenario=None):
        # As the tests' temporary home (testing/lark_process.cpp): nothing
        # of the real user's is read or written, even as root.
        env = {
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local/share"),
            "XDG_DATA_DIRS": os.path.join(home, ".system/share"),
            "XDG_CONFIG_DIRS": os.path.join(home, ".system/config"),
            "XDG_UTILS_INSTALL_MODE": "user",
            "PATH": launcher_dir + ":/usr/local/bin:/usr/bin:/bin",
        }
        if scenario is not None:
            path = os.path.join(home, "scenario.json")
            with open(path, "w") as f:
                json.dump(scenario, f)
            env["TANDEM_SIM_SCENARIO"] = path
        return env

    def start_measuring(self, argv, env, output):
        return subprocess.Popen([self.measure, "-o", output, "--"] + argv, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    @staticmethod
    def finish_measuring(process):
        out, err = process.communicate()
        if process.returncode != 0:
            sys.exit(f"process_bench: measure_process failed: {err.strip()}")
        return json.loads(out)

    def run(self, what, argv, expected_status, scenario=None, launcher_dir=None,
            accept=None, beside=None):
        """Measures one run of `argv` in a fresh home; tries again when it
        does not end with `expected_status` (or `accept` refuses it), as a
        server of another runtime on the machine can turn a start away.
        With `beside`, that program is measured too, running at the same
        time; the result is then a pair."""
        for attempt in range(TRIES):
            home = self.fresh_home()
            env = self.environment(home, launcher_dir or self.standin_dir, scenario)
            output = os.path.join(home, "output.txt")
            other = None
            if beside:
                other = self.start_measuring(beside, env, os.path.join(home, "beside.txt"))
            result = self.finish_measuring(self.start_measuring(argv, env, output))
            other_result = self.finish_measuring(other) if other else None
            if result["exit_status"] == expected_status and (accept is None or accept(result)):
                return (result, other_result) if beside else result
            with open(output, errors="replace") as f:
                text = f.read()
            print(f"  ({what}: attempt {attempt + 1} gave {result}; output:\n{text.rstrip()})",
                  flush=True)
        self.failed = True
        return (None, None) if beside else None


def median(results, key):
    values = [r[key] for r in results if r is not None]
    return statistics.median(values) if values else None


def verdict(met):
    return "met" if met else "NOT MET"


def bench_start(b):
    print(f"\n== A whole start of {b.lark}\n"
          f"   (the default scenario, the launcher a stand-in that exits 0;"
          f" {b.runs} runs each, alternating)", flush=True)
    floors, larks, reals = [], [], []
    for _ in range(b.runs):
        floors.append(b.run("floor", [b.floor], 0))
        larks.append(b.run("lark", [b.lark], 0))
        reals.append(b.run("lark with the xdg tools", [b.lark], 0,
                           launcher_dir=b.sim_launcher_dir))
    floor_cpu, lark_cpu = median(floors, "own_cpu_us"), median(larks, "own_cpu_us")
    floor_rss, lark_rss = median(floors, "max_rss_kib"), median(larks, "max_rss_kib")
    if None in (floor_cpu, lark_cpu, floor_rss, lark_rss):
        print("   no figures: the runs failed")
        return
    cpu_ratio, rss_ratio = lark_cpu / floor_cpu, lark_rss / floor_rss
    print(f"   lark's own CPU time   {lark_cpu / 1000:7.2f} ms   floor {floor_cpu / 1000:6.2f} ms"
          f"   ratio {cpu_ratio:.2f} (goal <= {START_GOAL}): {verdict(cpu_ratio <= START_GOAL)}")
    print(f"   lark's peak resident  {lark_rss / 1024:7.2f} MiB  floor {floor_rss / 1024:6.2f} MiB"
          f"   ratio {rss_ratio:.2f} (goal <= {START_GOAL}): {verdict(rss_ratio <= START_GOAL)}")
    children = [r["with_children_cpu_us"] - r["own_cpu_us"] for r in larks if r]
    print(f"   not judged, with the stand-in: its children's CPU"
          f" {statistics.median(children) / 1000:.2f} ms, wall {median(larks, 'wall_us') / 1000:.1f} ms")
    real = [r for r in reals if r]
    if real:
        children = [r["with_children_cpu_us"] - r["own_cpu_us"] for r in real]
        print(f"   not judged, with the real xdg tools: lark's own CPU"
              f" {median(real, 'own_cpu_us') / 1000:.2f} ms, its children's CPU"
              f" {statistics.median(children) / 1000:.2f} ms, wall"
              f" {median(real, 'wall_us') / 1000:.1f} ms")


class Server:
    """A staged heron that runs until stopped: the server the shutdown mode
    waits for."""

    def __init__(self, heron):
        self.process = subprocess.Popen([heron], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


# lark's own command line for its server check (base/process.cpp), so that
# the floor's shell commands do the same work.
PIDOF_COMMAND = ("TOLVAVR_VRENV= TOLVA_RUNTIME= LD_LIBRARY_PATH=\"$SYSTEM_LD_LIBRARY_PATH\" "
                 "QT_PLUGIN_PATH= pidof 'heron' > /dev/null")


def report_wait(what, full, references, floor_full, floor_references, floor_what):
    ref = median(references, "own_cpu_us")
    if full is None or ref is None:
        print(f"   {what}: no figure, the runs failed")
        return
    wait_ms = (full["own_cpu_us"] - ref) / 1000
    print(f"   {what}: {wait_ms:.2f} ms of CPU over {full['wall_us'] / 1e6:.1f} s"
          f" (the run {full['own_cpu_us'] / 1000:.2f} ms less the start"
          f" {ref / 1000:.2f} ms; goal <= {WAIT_GOAL_MS:.0f} ms): {verdict(wait_ms <= WAIT_GOAL_MS)}")
    floor_ref = median(floor_references, "own_cpu_us")
    if floor_full is not None and floor_ref is not None:
        floor_ms = (floor_full["own_cpu_us"] - floor_ref) / 1000
        print(f"      not judged: beside it, the floor program making {floor_what}"
              f" and nothing else: {floor_ms:.2f} ms")
    children = full["with_children_cpu_us"] - full["own_cpu_us"]
    print(f"      not judged: lark's children's CPU over the run {children / 1000:.1f} ms")


def bench_waits(b):
    print("\n== The waits, run for real (about 60 s and 20 s)", flush=True)
    # A start turned away at once (a server of another runtime on the
    # machine) ends with the same status: only a run that polled counts.
    # Beside it, the floor sleeps the same 120 sleeps of 500 ms.
    polling, polling_floor = b.run(
        "polling that runs out", [b.lark], 255, {"enable_home_app": False},
        accept=lambda r: r["wall_us"] > 50_000_000, beside=[b.floor, "wait", "120", "500"])
    # The same start, its polling ended by the quit event at the first pass;
    # and the floor's own start.
    polling_refs, floor_refs = [], []
    for _ in range(b.runs):
        polling_refs.append(b.run("polling ended at once", [b.lark], 0,
                                  {"enable_home_app": False, "events": [{"type": 700}]}))
        floor_refs.append(b.run("floor", [b.floor], 0))
    report_wait("event polling that runs out", polling, polling_refs, polling_floor, floor_refs,
                "the same 120 sleeps of 500 ms")

    # The quit wait's 100 sleeps of 100 ms, then the server wait's 100 checks
    # for the server, each followed by a sleep of 100 ms: the floor makes the
    # same 200 sleeps and runs the same check before the last 100.
    server = Server(b.heron)
    try:
        shutdown, shutdown_floor = b.run(
            "shutdown with a server that does not end", [b.lark, "-shutdown"], 0,
            {"quit_posts_event": False, "quit_ends_server": False},
            accept=lambda r: r["wall_us"] > 15_000_000,
            beside=[b.floor, "wait", "200", "100", "100", PIDOF_COMMAND])
    finally:
        server.stop()
    # The quit event comes at once and no server runs: no wait at all. A
    # server of someone else's that runs meanwhile would make it wait, so a
    # run that took long is tried again.
    shutdown_refs = [b.run("shutdown without a wait", [b.lark, "-shutdown"], 0,
                           {"quit_ends_server": False},
                           accept=lambda r: r["wall_us"] < 1_000_000)
                     for _ in range(b.runs)]
    report_wait("full shutdown-mode wait", shutdown, shutdown_refs, shutdown_floor, floor_refs,
                "the same 200 sleeps of 100 ms and 100 server checks")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build", help="the build directory (default: build)")
    parser.add_argument("--runs", type=int, default=7, help="runs of each start (default: 7)")
    parser.add_argument("--skip-waits", action="store_true",
                        help="leave out the waits, which take about 80 s")
    args = parser.parse_args()
    b = Bench(args.build, max(1, args.runs))
    try:
        bench_start(b)
        if not args.skip_waits:
            bench_waits(b)
    finally:
        b.close()
    if b.failed:
        print("process_bench: some runs did not end as expected", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
