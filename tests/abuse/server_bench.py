#!/usr/bin/env python3
"""Requests per second and p99 latency of the built quintaro-headless, and its resident memory with many
WebSocket clients (standard library only; the clients are processes of their own, so Python's lock does
not cap the figures as much).

  server_bench.py --binary build/release/src/boot/quintaro-headless [--seconds 5] [--ws 1000]

Keep-alive clients at 1, 16 and 64 at once against /health and /v1/version (through the /v1 key check).
"""
import argparse
import multiprocessing as mp
import socket
import sys
import time

from headless import API_KEY, Headless, open_websockets, raise_own_fd_limit


def client(port, path, seconds, out):
    req = (f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-API-Key: {API_KEY}\r\n\r\n").encode()
    s = socket.create_connection(("127.0.0.1", port))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    lat = []
    buf = b""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        t0 = time.monotonic()
        s.sendall(req)
        while True:
            head_end = buf.find(b"\r\n\r\n")
            if head_end >= 0:
                head = buf[:head_end].lower()
                i = head.find(b"content-length:")
                length = 0
                if i >= 0:
                    j = head.find(b"\r\n", i)
                    length = int(head[i + 15 : j if j >= 0 else len(head)])
                total = head_end + 4 + length
                if len(buf) >= total:
                    buf = buf[total:]
                    break
            chunk = s.recv(65536)
            if not chunk:
                out.put(None)
                return
            buf += chunk
        lat.append(time.monotonic() - t0)
    s.close()
    out.put(lat)


def run_load(port, path, clients, seconds):
    out = mp.Queue()
    procs = [mp.Process(target=client, args=(port, path, seconds, out)) for _ in range(clients)]
    for p in procs:
        p.start()
    lats = []
    broken = 0
    for _ in procs:
        r = out.get()
        if r is None:
            broken += 1
        else:
            lats.extend(r)
    for p in procs:
        p.join()
    lats.sort()
    p50 = lats[len(lats) // 2] * 1000 if lats else float("nan")
    p99 = lats[int(len(lats) * 0.99) - 1] * 1000 if lats else float("nan")
    return len(lats) / seconds, p50, p99, broken


def websocket_rss(prog, n):
    socks, _ = open_websockets(prog.port, n)
    time.sleep(2)
    rss = prog.rss_mb()
    for s in socks:
        s.close()
    return len(socks), rss


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--seconds", type=float, default=5)
    ap.add_argument("--ws", type=int, default=1000)
    ap.add_argument("--nofile", type=int, default=4096, help="the program's descriptor limit for the run")
    args = ap.parse_args()
    raise_own_fd_limit(args.ws + 200)
    # The upgraded-connection cap raised to the client count, for the memory figure.
    prog = Headless(args.binary, nofile=args.nofile, extra_env={"QUINTARO_WS_MAX_CLIENTS": str(args.ws)})
    try:
        print(f"idle RSS {prog.rss_mb():.1f} MB", flush=True)
        print("path            clients   req/s     p50 ms     p99 ms   broken", flush=True)
        for path in ("/health", "/v1/version"):
            for clients in (1, 16, 64):
                rps, p50, p99, broken = run_load(prog.port, path, clients, args.seconds)
                print(f"{path:<15} {clients:>7} {rps:>8.0f} {p50:>10.2f} {p99:>10.2f} {broken:>8}", flush=True)
        n, rss = websocket_rss(prog, args.ws)
        print(f"{n} WebSocket clients connected of {args.ws}: RSS {rss:.1f} MB", flush=True)
    finally:
        prog.stop()
        prog.cleanup()
    return 0


if __name__ == "__main__":
    sys.exit(main())
