#!/usr/bin/python3
"""The reference server under an office's load: one real dimesc-server on the large declaration, real
dimesc-host exports at once and one after another, first calls at once, runs left unfinished, and idle
and trickling connections while normal calls go on. Prints the server's peak resident memory, the
exports' wall time at once against one alone, and the normal calls' latency. Reports only: it never fails
on a goal. Only loopback is used; every loop is bounded in count and time.

    load_bench.py --bin DIR [--lines N] [--width W] [--budget MIB] [--parallel K] [--sequential K]
                  [--first-calls K] [--unfinished K] [--idle K] [--trickle K] [--slow-seconds S]
                  [--keep DIR] [--postgresql URI] [--db-pool N]
"""

import argparse
import http.client
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HOST = "127.0.0.1"
OBJECT_PATH = "/rpc/Fis06200.rdmDimeSC"
WINDOW = 50000


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


class MemoryWatch:
    """Samples the server's resident memory every 50 ms; the peak of each phase and overall."""

    def __init__(self, pid):
        self.pid = pid
        self.phase_peak = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop.wait(0.05):
            try:
                self.phase_peak = max(self.phase_peak, status_kib(self.pid, "VmRSS"))
            except OSError:
                return

    def take_phase(self):
        peak, self.phase_peak = self.phase_peak, 0
        return max(peak, status_kib(self.pid, "VmRSS"))

    def now(self):
        return status_kib(self.pid, "VmRSS")

    def hwm(self):
        return status_kib(self.pid, "VmHWM")


def written_mib(pid):
    """What the process has sent to storage so far: the runs' files, and the database's few writes."""
    with open(f"/proc/{pid}/io") as f:
        for line in f:
            if line.startswith("write_bytes:"):
                return int(line.split()[1]) / (1 << 20)
    return 0.0


def mib(kib):
    return f"{kib / 1024:7.0f} MiB"


def registro_params(continuation="", start=0, end=WINDOW):
    p = [""] * 29
    p[0], p[1], p[2] = "01", "90", "259000001"
    p[3], p[4] = {"$date": "2020-01-01"}, {"$date": "2020-12-31"}
    p[5], p[6], p[7], p[8], p[9], p[10], p[11] = "1", "2 ", "1", "1", "3", "2", "1"
    p[12], p[13], p[14], p[15], p[16], p[17] = "DIME1220.TXT", "00001", "10", "2", "2", "S"
    p[18], p[19], p[20], p[21] = continuation, float(start), float(end), "N"
    p[26], p[27], p[28] = {"$date": "2020-12-31"}, "008", "0000000001"
    for i in (13, 14, 18, 19, 20, 21):
        p[i] = {"$byref": p[i]}
    return p


def call(port, method, params, timeout=120):
    """One JSON-RPC call on a connection of its own; returns (seconds, result or None, error or None)."""
    body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": method, "params": params})
    started = time.monotonic()
    conn = http.client.HTTPConnection(HOST, port, timeout=timeout)
    try:
        conn.request("POST", OBJECT_PATH, body, {"Content-Type": "application/json"})
        reply = json.loads(conn.getresponse().read())
    except (OSError, http.client.HTTPException, ValueError) as e:
        return time.monotonic() - started, None, str(e)
    finally:
        conn.close()
    seconds = time.monotonic() - started
    if "error" in reply:
        return seconds, None, reply["error"].get("message", "")
    return seconds, reply["result"]["value"], None


class Server:
    def __init__(self, binary, db, out, budget, extra=()):
        self.proc = subprocess.Popen(
            [binary, "--db", db, "--listen", f"{HOST}:0", "--output-dir", out, "--memory-budget", str(budget),
             *extra],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        found = re.search(r":(\d+) \(", line)
        if not found:
            self.proc.kill()
            raise SystemExit(f"the server did not start: {line!r}")
        self.port = int(found.group(1))

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def export_with_host(host_bin, config, name):
    started = time.monotonic()
    run = subprocess.run([host_bin, "--config", config, "export", "--tax", "01", "--company", "90",
                          "--registration", "259000001", "--from", "01/2020", "--to", "12/2020",
                          "--file", name], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                         timeout=600)
    seconds = time.monotonic() - started
    return seconds, run.returncode, run.stderr.strip().splitlines()[-1:] if run.returncode else []


def at_once(count, job):
    results = [None] * count
    def run(i):
        results[i] = job(i)
    threads = [threading.Thread(target=run, args=(i,)) for i in range(count)]
    started = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return time.monotonic() - started, results


def idle_connections(port, count, hold):
    """Connections that send nothing; returns how many the server closed before `hold` ended."""
    socks = []
    for _ in range(count):
        try:
            socks.append(socket.create_connection((HOST, port), timeout=5))
        except OSError:
            break
    hold.wait()
    closed = 0
    for s in socks:
        s.setblocking(False)
        try:
            closed += s.recv(1) == b""
        except BlockingIOError:
            pass
        except OSError:
            closed += 1
        s.close()
    return len(socks), closed


def trickle(port, stop, counters, index):
    """A request header sent one byte a second, until the server cuts it off or the phase ends."""
    text = (f"POST {OBJECT_PATH} HTTP/1.1\r\nHost: {HOST}\r\nX-Slow: " + "a" * 4096).encode()
    try:
        s = socket.create_connection((HOST, port), timeout=5)
    except OSError:
        counters["refused"] += 1
        return
    with s:
        for i in range(len(text)):
            try:
                s.sendall(text[i:i + 1])
            except OSError:
                counters["cut"] += 1
                return
            if stop.wait(1.0):
                return


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))] if ordered else float("nan")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--lines", type=int, default=1000000)
    ap.add_argument("--width", type=int, default=200)
    ap.add_argument("--budget", type=int, default=1024)
    ap.add_argument("--parallel", type=int, default=8)
    ap.add_argument("--sequential", type=int, default=28)
    ap.add_argument("--first-calls", type=int, default=16)
    ap.add_argument("--unfinished", type=int, default=12)
    ap.add_argument("--idle", type=int, default=200)
    ap.add_argument("--trickle", type=int, default=64)
    ap.add_argument("--slow-seconds", type=float, default=15)
    ap.add_argument("--keep")
    ap.add_argument("--db-pool", type=int, help="the server's --db-pool (PostgreSQL connections)")
    ap.add_argument("--postgresql", metavar="URI",
                    help="the server's database: an empty PostgreSQL database (the hosts' lookup tables stay "
                         "in the SQLite file)")
    args = ap.parse_args()

    work = args.keep or tempfile.mkdtemp(prefix="dimesc-load-")
    os.makedirs(os.path.join(work, "out"), exist_ok=True)
    db = os.path.join(work, "dimesc.db")
    server_bin = os.path.join(args.bin, "dimesc-server")
    host_bin = os.path.join(args.bin, "dimesc-host")
    try:
        server_db = args.postgresql or db
        for target, lines in ((db, 2 if args.postgresql else args.lines), (args.postgresql, args.lines)):
            if target and (target != db or not os.path.exists(db)):
                subprocess.run([server_bin, "init-db", "--db", target, "--demo", "--large-lines", str(lines),
                                "--line-width", str(args.width)], check=True, stdout=subprocess.DEVNULL)
        server = Server(server_bin, server_db, os.path.join(work, "out"), args.budget,
                        ["--db-pool", str(args.db_pool)] if args.db_pool else [])
        watch = MemoryWatch(server.proc.pid)
        config = os.path.join(work, "dimesc.ini")
        with open(config, "w") as f:
            f.write(f"[AppServer]\nHost={HOST}\nPort={server.port}\n[Database]\nPath={db}\n")
        print(f"declaration: {args.lines} lines of about {args.width} characters; budget {args.budget} MiB; "
              f"{os.cpu_count()} cores; server on {'PostgreSQL' if args.postgresql else 'SQLite'}")
        print(f"server at start:                         {mib(watch.now())}")
        try:
            run_phases(args, server, watch, host_bin, config)
        finally:
            watch.stop.set()
            server.close()
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


def run_phases(args, server, watch, host_bin, config):
    port = server.port
    failures = lambda results: [r for r in results if r[1] != 0]

    alone = min(export_with_host(host_bin, config, f"ALONE{i}.TXT")[0] for i in range(2))
    written = written_mib(server.proc.pid)
    wall, results = at_once(args.parallel, lambda i: export_with_host(host_bin, config, f"PAR{i}.TXT"))
    written = written_mib(server.proc.pid) - written
    failed = failures(results)
    print(f"one export alone:                        {alone:7.2f} s")
    print(f"{args.parallel} exports at once:                      {wall:7.2f} s   = {wall / alone:.2f} x alone "
          f"(goal: at most 4); {len(failed)} failed {failed[:1]}")
    print(f"  peak resident memory:                  {mib(watch.take_phase())}")
    print(f"  written to files meanwhile:            {written:7.0f} MiB")

    times, rss, failed = [], [], 0
    for i in range(args.sequential):
        seconds, rc, _ = export_with_host(host_bin, config, f"SEQ{i}.TXT")
        times.append(seconds)
        failed += rc != 0
        rss.append(watch.now())
    print(f"{args.sequential} exports one after another:          {sum(times):7.2f} s; {failed} failed; resident "
          f"after the 1st {mib(rss[0])}, after the last {mib(rss[-1])}")
    print(f"  peak resident memory:                  {mib(watch.take_phase())}")

    wall, results = at_once(args.first_calls, lambda i: call(port, "GetRegistro", registro_params()))
    busy = sum(1 for r in results if r[2] and r[2].startswith("Servidor ocupado"))
    other = [r[2] for r in results if r[2] and not r[2].startswith("Servidor ocupado")]
    print(f"{args.first_calls} first calls at once:                  {wall:7.2f} s; {busy} busy, {len(other)} other "
          f"errors {other[:1]}")
    results = [call(port, "GetRegistro", registro_params()) for _ in range(args.unfinished)]
    busy = sum(1 for r in results if r[2] and r[2].startswith("Servidor ocupado"))
    print(f"{args.unfinished} runs left unfinished:                 {busy} busy")
    print(f"  peak resident memory:                  {mib(watch.take_phase())}")
    time.sleep(5)
    print(f"  resident 5 s later:                    {mib(watch.now())}")
    seconds, rc, _ = export_with_host(host_bin, config, "AFTER.TXT")
    print(f"an export after them:                    {seconds:7.2f} s, exit status {rc}")

    hold, stop = threading.Event(), threading.Event()
    idle_result = {}
    idle = threading.Thread(target=lambda: idle_result.update(r=idle_connections(port, args.idle, hold)))
    idle.start()
    counters = {"cut": 0, "refused": 0}
    tricklers = [threading.Thread(target=trickle, args=(port, stop, counters, i)) for i in range(args.trickle)]
    for t in tricklers:
        t.start()
    time.sleep(1)
    latencies, errors = [], 0
    deadline = time.monotonic() + args.slow_seconds
    for _ in range(10000):
        if time.monotonic() > deadline:
            break
        seconds, _, error = call(port, "GetLivroMag", [], timeout=30)
        latencies.append(seconds)
        errors += error is not None
        time.sleep(0.05)
    stop.set()
    hold.set()
    for t in tricklers:
        t.join()
    idle.join()
    opened, closed = idle_result.get("r", (0, 0))
    print(f"normal calls beside {opened} idle and {args.trickle} trickling connections: {len(latencies)} calls, "
          f"{errors} failed; p50 {percentile(latencies, 50) * 1000:.1f} ms, p99 {percentile(latencies, 99) * 1000:.1f} ms "
          f"(goal: under 1000 ms); max {max(latencies or [0]) * 1000:.1f} ms")
    print(f"  the server closed {closed} idle and cut {counters['cut']} trickling connections")
    print(f"  peak resident memory:                  {mib(watch.take_phase())}")
    print(f"server's peak resident memory (VmHWM):   {mib(watch.hwm())}   (goal: within {args.budget} MiB)")


if __name__ == "__main__":
    main()
