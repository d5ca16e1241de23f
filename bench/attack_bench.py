#!/usr/bin/python3
"""The reference server under attack from outside, beside a quiet run: one real dimesc-server with two
users on the demo database, an honest user's calls measured while attackers on other loopback addresses
(127.0.0.2 and on, each standing for a client machine) hold idle connections, guess passwords or send the
largest deltas. Prints, for each phase, the honest calls' p50/p99, and for the guessing phases the guesses
answered per second against the attacked account; for the deltas, the server's peak resident memory.
Reports only: it never fails on a goal. Only loopback is used; every phase is bounded in time and count
and stops by itself.

    attack_bench.py --bin DIR [--seconds S] [--idle N] [--guessers N] [--budget MIB] [--keep DIR]
"""

import argparse
import base64
import http.client
import json
import os
import resource
import selectors
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from load_bench import HOST, OBJECT_PATH, MemoryWatch, Server, mib, percentile  # noqa: E402

HONEST, HONEST_PASSWORD = "ana", "senha honesta da ana"
COLLEAGUE, COLLEAGUE_PASSWORD = "bob", "senha do bob"
LOOKUP = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "GetLivroMag", "params": []})
RECORD_FIELDS = ["CDEMPRESA", "CDINSCRICAO", "STCLASSE", "STNUMTRAB", "STTIPODECLARACAO", "STTIPOREGIME",
                 "STCONSOLIDADA", "STCENTRALIZADA", "STMOVIMENTO", "STTRIBUTARIO", "STESCCONTABIL",
                 "STINCFISCAL", "STGERINVENTARIO", "STTPATIVIDADE"]


def address(i):
    """The i-th attacking client (0 is 127.0.0.2); the honest user is 127.0.0.1."""
    return f"127.0.{(i + 2) // 256}.{(i + 2) % 256}"


def basic(user, password):
    return "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()


def post(port, body, authorization, source=None, timeout=60, conn=None):
    """One call; returns (seconds, HTTP status or None, the connection to reuse or None)."""
    started = time.monotonic()
    own = conn or http.client.HTTPConnection(HOST, port, timeout=timeout,
                                             source_address=(source, 0) if source else None)
    try:
        own.request("POST", OBJECT_PATH, body, {"Content-Type": "application/json", "Authorization": authorization})
        reply = own.getresponse()
        reply.read()
        return time.monotonic() - started, reply.status, own if not reply.will_close else None
    except (OSError, http.client.HTTPException):
        own.close()
        return time.monotonic() - started, None, None


class Probe:
    """The honest user: a call every 50 ms on a fresh connection, as a workstation starting, with the
    password the server has verified already."""

    def __init__(self, port):
        self.port = port
        self.auth = basic(HONEST, HONEST_PASSWORD)

    def run(self, seconds):
        latencies, failed = [], 0
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and len(latencies) < 2000:
            spent, status, conn = post(self.port, LOOKUP, self.auth, timeout=60)
            if conn:
                conn.close()
            latencies.append(spent)
            failed += status != 200
            time.sleep(0.05)
        return latencies, failed


class IdleFlood:
    """`count` connections that never send a byte, spread over `addresses` clients, each one the server
    closes opened again at once."""

    def __init__(self, port, count, addresses):
        self.port, self.count, self.addresses = port, count, addresses
        self.stop = threading.Event()
        self.opened = self.closed_by_server = self.failed = 0
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def open_one(self, selector, i):
        try:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.bind((address(i % self.addresses), 0))
            s.settimeout(2)
            s.connect((HOST, self.port))
            s.setblocking(False)
            selector.register(s, selectors.EVENT_READ, i)
            self.opened += 1
        except OSError:
            self.failed += 1
            s.close()

    def run(self):
        selector = selectors.DefaultSelector()
        for i in range(self.count):
            if self.stop.is_set():
                break
            self.open_one(selector, i)
        while not self.stop.is_set():
            for key, _ in selector.select(timeout=0.2):
                selector.unregister(key.fileobj)
                key.fileobj.close()
                self.closed_by_server += 1
                self.open_one(selector, key.data)
        for key in list(selector.get_map().values()):
            key.fileobj.close()

    def close(self):
        self.stop.set()
        self.thread.join()


class Guessers:
    """Wrong passwords for one account on keep-alive connections, `per_address` from each of `addresses`
    clients; with a colleague's account, one valid call of their own after every few guesses."""

    def __init__(self, port, addresses, per_address, victim, colleague=None):
        self.port, self.victim, self.colleague = port, victim, colleague
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.answered = 0
        self.threads = [threading.Thread(target=self.run, args=(address(a), a * per_address + k), daemon=True)
                        for a in range(addresses) for k in range(per_address)]
        self.started = time.monotonic()
        for t in self.threads:
            t.start()

    def run(self, source, index):
        conn, guess = None, 0
        while not self.stop.is_set():
            guess += 1
            if self.colleague and guess % 4 == 0:
                _, _, conn = post(self.port, LOOKUP, basic(*self.colleague), source, conn=conn)
                continue
            _, status, conn = post(self.port, LOOKUP, basic(self.victim, f"guess-{index}-{guess}"), source,
                                   timeout=60, conn=conn)
            if status == 401:
                with self.lock:
                    self.answered += 1

    def close(self):
        """Password checks answered per second. Guesses still waiting their turn when the phase ends are
        answered after it, so the time runs until the last of them is in."""
        self.stop.set()
        for t in self.threads:
            t.join(timeout=70)
        return self.answered / (time.monotonic() - self.started)


def largest_delta(changes):
    """A SetParam body of `changes` inserts, about 106 bytes each (566,797 make some 60 MiB)."""
    fields = ",".join(f'{{"name":"{name}","type":"string","size":60}}' for name in RECORD_FIELDS)
    rows = ",".join(f'{{"op":"insert","new":["01","{300000000 + i}","00001","25","1","2","1","1","3","2","1",'
                    f'"2","2","001"]}}' for i in range(changes))
    return (f'{{"jsonrpc":"2.0","id":1,"method":"SetParam","params":[{{"$delta":{{"fields":[{fields}],'
            f'"changes":[{rows}]}}}}]}}').encode()


def deltas_at_once(port, count, body):
    results = [None] * count

    def send(i):
        conn = http.client.HTTPConnection(HOST, port, timeout=120, source_address=(address(i), 0))
        try:
            conn.request("POST", OBJECT_PATH, body, {"Content-Type": "application/json",
                                                      "Authorization": basic(HONEST, HONEST_PASSWORD)})
            reply = conn.getresponse()
            text = reply.read()
            message = json.loads(text).get("error", {}).get("message", "ok") if text else "-"
            results[i] = f"HTTP {reply.status} {message[:60]}"
        except (OSError, http.client.HTTPException, ValueError) as e:
            results[i] = f"failed: {e}"
        finally:
            conn.close()

    threads = [threading.Thread(target=send, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=180)
    return results


def report(what, latencies, failed, extra=""):
    print(f"{what:<44} p50 {percentile(latencies, 50) * 1000:8.1f} ms   p99 {percentile(latencies, 99) * 1000:8.1f} ms"
          f"   ({len(latencies)} calls, {failed} failed){extra}")


def add_user(server_bin, db, name, password, grant):
    subprocess.run([server_bin, "user", "add", "--db", db, name, grant], input=password + "\n", text=True,
                   check=True, stdout=subprocess.DEVNULL)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--seconds", type=float, default=10, help="length of each phase")
    ap.add_argument("--idle", type=int, default=2000)
    ap.add_argument("--guessers", type=int, default=490, help="connections guessing, over 49 addresses")
    ap.add_argument("--delta-changes", type=int, default=566797)
    ap.add_argument("--budget", type=int, default=1024)
    ap.add_argument("--keep")
    args = ap.parse_args()

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, 4 * args.idle + 1024)), hard))
    work = args.keep or tempfile.mkdtemp(prefix="dimesc-attack-")
    os.makedirs(os.path.join(work, "out"), exist_ok=True)
    db = os.path.join(work, "dimesc.db")
    server_bin = os.path.join(args.bin, "dimesc-server")
    try:
        if not os.path.exists(db):
            subprocess.run([server_bin, "init-db", "--db", db, "--demo"], check=True, stdout=subprocess.DEVNULL)
            add_user(server_bin, db, HONEST, HONEST_PASSWORD, "--all")
            add_user(server_bin, db, COLLEAGUE, COLLEAGUE_PASSWORD, "--all")
        server = Server(server_bin, db, os.path.join(work, "out"), args.budget)
        watch = MemoryWatch(server.proc.pid)
        try:
            print(f"server on SQLite, budget {args.budget} MiB, {os.cpu_count()} cores, descriptors "
                  f"{resource.getrlimit(resource.RLIMIT_NOFILE)[0]}; each phase {args.seconds:.0f} s")
            run_phases(args, server, watch)
        finally:
            watch.stop.set()
            server.close()
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


def run_phases(args, server, watch):
    port = server.port
    probe = Probe(port)
    probe.run(0.5)  # the honest password verified once, as after a login
    report("quiet", *probe.run(args.seconds))

    for addresses in (1, 16):
        flood = IdleFlood(port, args.idle, addresses)
        time.sleep(1)
        latencies, failed = probe.run(args.seconds)
        flood.close()
        report(f"{args.idle} idle connections from {addresses} address{'es' if addresses > 1 else ''}",
               latencies, failed, f"; {flood.opened} opened, {flood.closed_by_server} closed by the server")

    addresses = 49
    guessers = Guessers(port, addresses, max(1, args.guessers // addresses), HONEST)
    time.sleep(1)
    started = time.monotonic()
    _, status, conn = post(port, LOOKUP, basic(COLLEAGUE, COLLEAGUE_PASSWORD), timeout=120)
    login = time.monotonic() - started
    if conn:
        conn.close()
    latencies, failed = probe.run(args.seconds)
    rate = guessers.close()
    report(f"wrong passwords, {args.guessers} connections from {addresses} addresses", latencies, failed,
           f"; a fresh login took {login * 1000:.0f} ms (HTTP {status}); {rate:.1f} guesses/s answered")
    # The attacked name's delay holds for 15 minutes: the next phases guess at the colleague's account.

    for label, adds, per, colleague in (
            ("one address, 48 connections, with a valid call of its own every 4", 1, 48,
             (HONEST, HONEST_PASSWORD)),
            ("49 addresses, 2 connections each", 49, 2, None)):
        guessers = Guessers(port, adds, per, COLLEAGUE, colleague)
        time.sleep(args.seconds)
        print(f"guesses at one account from {label}: {guessers.close():.2f} answered per second")

    body = largest_delta(args.delta_changes)
    watch.take_phase()
    results = deltas_at_once(port, 4, body)
    print(f"four deltas of {args.delta_changes} changes ({len(body) / (1 << 20):.0f} MiB each) at once: peak resident "
          f"{mib(watch.take_phase())}; replies: {sorted(set(results))}")
    print(f"server's peak resident memory (VmHWM):       {mib(watch.hwm())}   (budget {args.budget} MiB)")


if __name__ == "__main__":
    main()
