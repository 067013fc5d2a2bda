#!/usr/bin/env python3
"""A hostile local process against the built quintaro-headless on loopback, under a 1024-descriptor limit.

  server_abuse.py --binary build/release/src/boot/quintaro-headless           # the full run (minutes)
  server_abuse.py --binary ... --quick --rss-limit-mb 0                       # the short run CTest does

Checks: idle-connection and WebSocket floods keep the program up with /health answering quickly; stalled
uploads (to /health and to /v1 without the key) keep resident memory low; the page holds no key and /v1
without it is refused; a non-loopback peer is refused; a ping sent with the handshake gets its pong; the
program shuts down in order on SIGTERM. Exits non-zero on the first failed check.
"""
import argparse
import multiprocessing
import socket
import sys
import time

from headless import API_KEY, WS_HANDSHAKE, Headless, http_request, masked_frame, open_websockets, raise_own_fd_limit

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def _probe(port, stop, out):
    times, errors = [], []
    while not stop.is_set():
        try:
            status, _, _, took = http_request(port, "GET", "/health", timeout=2)
            times.append(took)
            if status != 200:
                errors.append(f"status {status}")
        except OSError as e:
            errors.append(str(e))
        stop.wait(0.05)
    out.put((sorted(times), errors))


class HealthProbe:
    """GET /health on a fresh connection every 50 ms, from a process of its own (the flood's sockets in this
    process would otherwise delay it). Passes when every probe was answered 200 and 95 % of them within the
    limit: on a shared machine a single answer can wait for a CPU (measure a baseline without any flood
    with --baseline to see the machine's own outliers)."""

    def __init__(self, port, limit):
        self.limit = limit
        self.stop = multiprocessing.Event()
        self.out = multiprocessing.Queue()
        self.proc = multiprocessing.Process(target=_probe, args=(port, self.stop, self.out), daemon=True)
        self.proc.start()

    def finish(self, phase):
        self.stop.set()
        times, errors = self.out.get()
        self.proc.join()
        n = len(times)
        p50 = times[n // 2] * 1000 if n else float("nan")
        p95 = times[max(0, int(n * 0.95) - 1)] * 1000 if n else float("nan")
        worst = times[-1] * 1000 if n else float("nan")
        slow = sum(1 for t in times if t > self.limit)
        check(
            not errors and n > 0 and p95 <= self.limit * 1000,
            f"{phase}: /health answered {n} times: median {p50:.1f} ms, p95 {p95:.1f} ms, worst {worst:.0f} ms, "
            f"{slow} over {self.limit * 1000:.0f} ms, errors {errors[:3]}",
        )


def open_idle(port, n):
    socks = []
    for _ in range(n):
        try:
            socks.append(socket.create_connection(("127.0.0.1", port), timeout=5))
        except OSError:
            pass
    return socks


def close_all(socks):
    for s in socks:
        try:
            s.close()
        except OSError:
            pass


def stalled_uploads(port, n, method, path, extra=""):
    """Heads announcing just under 8 MiB plus 64 KiB of body, then silence; returns the sockets."""
    socks = []
    head = (
        f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n{extra}Content-Length: {8 * 1024 * 1024 - 1}\r\n\r\n"
    ).encode()
    for _ in range(n):
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            s.setblocking(False)
            try:
                s.send(head + b"x" * 65536)
            except BlockingIOError:
                pass
            socks.append(s)
        except OSError:
            pass
    return socks


def answers_of(socks, wait):
    """The status each socket got within `wait` seconds (0: none)."""
    deadline = time.time() + wait
    got = {}
    for s in socks:
        s.setblocking(True)
        s.settimeout(max(0.01, deadline - time.time()))
        try:
            data = s.recv(64)
            status = int(data[9:12]) if data.startswith(b"HTTP/1.1 ") else 0
        except (OSError, ValueError):
            status = 0
        got[status] = got.get(status, 0) + 1
    return got


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--quick", action="store_true", help="smaller floods, for CTest")
    ap.add_argument("--rss-limit-mb", type=float, default=100, help="0: report only (sanitizer builds)")
    ap.add_argument("--health-limit-ms", type=float, default=100)
    ap.add_argument("--baseline", action="store_true", help="probe /health for 5 s before any flood")
    args = ap.parse_args()

    idle_n, ws_n, upload_n = (300, 200, 60) if args.quick else (2000, 1000, 600)
    raise_own_fd_limit(max(idle_n, ws_n, upload_n) + 200)
    limit = args.health_limit_ms / 1000

    prog = Headless(args.binary)
    port = prog.port
    print(f"program pid {prog.proc.pid} on {prog.addr}, printed {prog.url}", flush=True)
    if args.baseline:
        probe = HealthProbe(port, limit)
        time.sleep(5)
        probe.finish("baseline, no flood")
    try:
        # The key: never in the page; the printed address carries it in the fragment only.
        check(prog.url.endswith(f"#key={API_KEY}"), "the headless program prints the address with #key=")
        status, _, page, _ = http_request(port, "GET", "/")
        check(status == 200 and API_KEY.encode() not in page and b"quintaro-api-key" not in page,
              "GET / answers the page without the key")
        status, _, _, _ = http_request(port, "GET", "/v1/orders")
        check(status == 401, f"/v1 without the key: {status}")
        status, _, _, _ = http_request(port, "GET", "/v1/orders", {"X-API-Key": API_KEY})
        check(status != 401, f"/v1 with the key is let through: {status}")

        # A masked ping in the same write as the handshake.
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        s.sendall(WS_HANDSHAKE.format(port=port).encode() + masked_frame(0x9, b"hi"))
        data = b""
        deadline = time.time() + 5
        while b"\x8a\x02hi" not in data and time.time() < deadline:
            try:
                chunk = s.recv(4096)
            except OSError:
                break
            if not chunk:
                break
            data += chunk
        s.close()
        check(data.startswith(b"HTTP/1.1 101") and b"\x8a\x02hi" in data, "a ping sent with the handshake gets its pong")

        # Idle connections that never send a head.
        probe = HealthProbe(port, limit)
        idle = open_idle(port, idle_n)
        time.sleep(3)
        check(prog.alive(), f"alive with {len(idle)} idle connections opened (fds in use: {prog.fd_count()})")
        probe.finish(f"{idle_n} idle connections")
        close_all(idle)

        # WebSocket clients.
        probe = HealthProbe(port, limit)
        ws, statuses = open_websockets(port, ws_n)
        time.sleep(2)
        rss_ws = prog.rss_mb()
        check(prog.alive(), f"alive with {ws_n} WebSocket clients tried: answers {statuses}, RSS {rss_ws:.1f} MB")
        probe.finish(f"{ws_n} WebSocket clients")
        close_all(ws)
        time.sleep(1)

        # Stalled uploads of just under 8 MiB.
        base = prog.rss_mb()
        probe = HealthProbe(port, limit)
        half = upload_n // 2
        ups = stalled_uploads(port, half, "GET", "/health")
        ups += stalled_uploads(port, upload_n - half, "POST", "/v1/orders")
        peak = base
        for _ in range(20):
            peak = max(peak, prog.rss_mb())
            time.sleep(0.25)
        got = answers_of(ups, 5)
        close_all(ups)
        probe.finish(f"{upload_n} stalled uploads")
        msg = f"{upload_n} stalled 8 MiB uploads: RSS {base:.1f} -> peak {peak:.1f} MB, answers {got}"
        check(prog.alive() and (args.rss_limit_mb == 0 or peak < args.rss_limit_mb), msg)
        check(got.get(0, 0) < upload_n // 10, "stalled uploads were answered from their heads (413/401/503)")
    finally:
        code, took = prog.stop()
        check(code == 0, f"SIGTERM: exit code {code} after {took:.1f} s")
        logs = prog.logs()
        check("shutdown complete" in logs, "the shutdown ran in order (\"quintaro: shutdown complete\" logged)")
        check("panic" not in prog.stderr() and "panic" not in logs, "no panic")
        if not failures:
            prog.cleanup()
        else:
            print(f"the program's logs are kept in {prog.dir}", flush=True)

    # A peer that is not this machine, against a listener on every address.
    remote_ip = None
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as u:
        try:
            u.connect(("192.0.2.1", 9))  # no packet is sent: this only picks the outgoing address
            remote_ip = u.getsockname()[0]
        except OSError:
            pass
    if remote_ip and not remote_ip.startswith("127."):
        open_prog = Headless(args.binary, wildcard=True)
        port = open_prog.port
        try:
            try:
                status, _, _, _ = http_request(port, "GET", "/health", host=remote_ip)
            except OSError as e:
                status = str(e)
            check(status in (403, 0) or isinstance(status, str), f"a peer at {remote_ip} is refused by default: {status}")
            status, _, _, _ = http_request(port, "GET", "/health")
            check(status == 200, f"loopback still served on a wildcard listener: {status}")
            check("QUINTARO_HTTP_ALLOW_REMOTE" in open_prog.logs(), "the start says that only local peers are served")
        finally:
            open_prog.stop()
            open_prog.cleanup()
    else:
        print("skip non-loopback peer check: no non-loopback address", flush=True)

    print(f"{len(failures)} failure(s)", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
