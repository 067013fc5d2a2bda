"""Starts the built quintaro-headless on loopback for the abuse and speed scripts (standard library only)."""
import contextlib
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time

API_KEY = "abuse-test-key"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def raise_own_fd_limit(want):
    import resource

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    target = want if hard == resource.RLIM_INFINITY else min(want, hard)
    if soft < target:
        resource.setrlimit(resource.RLIMIT_NOFILE, (target, hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


class Headless:
    """The program under `prlimit --nofile=<nofile>`, with its own runtime folder and a fixed key."""

    def __init__(self, binary, nofile=1024, wildcard=False, extra_env=None):
        self.port = free_port()
        self.addr = f"{'0.0.0.0' if wildcard else '127.0.0.1'}:{self.port}"
        self.dir = tempfile.mkdtemp(prefix="quintaro-abuse-")
        env = dict(os.environ)
        env.update(
            QUINTARO_HTTP_ADDR=self.addr,
            QUINTARO_RUNTIME_DIR=self.dir,
            QUINTARO_ENV_DIR=self.dir,
            QUINTARO_LOG_DIR=os.path.join(self.dir, "logs"),
            QUINTARO_API_KEY=API_KEY,
            QUINTARO_DATABASE_DSN="",
            LOKI_ENDPOINT="",
        )
        env.update(extra_env or {})
        self.out_path = os.path.join(self.dir, "stdout.txt")
        self.err_path = os.path.join(self.dir, "stderr.txt")
        self.proc = subprocess.Popen(
            ["prlimit", f"--nofile={nofile}", binary],
            env=env,
            stdout=open(self.out_path, "wb"),
            stderr=open(self.err_path, "wb"),
        )
        self.url = self._wait_url()
        self._wait_booted()

    def _poll(self, seconds, probe, gave_up):
        """Calls probe() until it gives something other than None; the program must stay up meanwhile."""
        deadline = time.time() + seconds
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"program ended at start-up: {self.stderr()[-2000:]}")
            with contextlib.suppress(OSError, ValueError):
                got = probe(deadline)
                if got is not None:
                    return got
            time.sleep(0.05)
        raise RuntimeError(gave_up)

    def _wait_url(self):
        def printed():
            m = re.search(r"interface em (\S+)", open(self.out_path, errors="replace").read())
            return m.group(1) if m else None

        def probe(deadline):
            url = printed()
            if url is not None:
                return url
            # A build that prints no address (an older one, for "before" figures): ready once /health answers.
            # The program prints before it serves, but it may do both while this request waits in the listen
            # queue: read the output again before taking the answer for "no address".
            if http_request(self.port, "GET", "/health", timeout=1)[0] == 200 and time.time() > deadline - 28:
                return printed() or ""
            return None

        return self._poll(30, probe, "program printed no address")

    def _wait_booted(self):
        # The address is printed while the program still boots, when every route but /health answers 503.
        def probe(_):
            status, _, body, _ = http_request(self.port, "GET", "/health", timeout=2)
            return True if status == 200 and b'"booting"' not in body else None

        self._poll(60, probe, "program still booting after 60 s")

    def stdout(self):
        return open(self.out_path, errors="replace").read()

    def stderr(self):
        return open(self.err_path, errors="replace").read()

    def logs(self):
        text = ""
        root = os.path.join(self.dir, "logs")
        for folder, _, files in os.walk(root):
            for f in files:
                with contextlib.suppress(OSError):
                    text += open(os.path.join(folder, f), errors="replace").read()
        return text

    def rss_mb(self):
        try:
            with open(f"/proc/{self.proc.pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1]) / 1024
        except OSError:
            pass
        return 0.0  # gone

    def fd_count(self):
        try:
            return len(os.listdir(f"/proc/{self.proc.pid}/fd"))
        except OSError:
            return -1  # gone

    def alive(self):
        return self.proc.poll() is None

    def cleanup(self):
        """Removes the runtime folder (logs included)."""
        shutil.rmtree(self.dir, ignore_errors=True)

    def stop(self, timeout=30):
        """SIGTERM; returns (exit code, seconds taken), or (None, timeout) when it did not end."""
        if not self.alive():
            return self.proc.returncode, 0.0
        start = time.time()
        self.proc.send_signal(signal.SIGTERM)
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None, timeout
        return code, time.time() - start


def http_request(port, method, path, headers=None, body=b"", host="127.0.0.1", timeout=5.0, source=None):
    """One request on a new connection (Connection: close); returns (status, headers, body, seconds)."""
    start = time.monotonic()
    s = socket.create_connection((host, port), timeout=timeout, source_address=source)
    try:
        lines = [f"{method} {path} HTTP/1.1", f"Host: 127.0.0.1:{port}", "Connection: close"]
        for k, v in (headers or {}).items():
            lines.append(f"{k}: {v}")
        if body:
            lines.append(f"Content-Length: {len(body)}")
        s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode() + body)
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    finally:
        s.close()
    elapsed = time.monotonic() - start
    head, _, rest = data.partition(b"\r\n\r\n")
    if not head.startswith(b"HTTP/1.1 "):
        return 0, {}, data, elapsed
    status = int(head[9:12])
    hdrs = {}
    for line in head.split(b"\r\n")[1:]:
        k, _, v = line.partition(b":")
        hdrs[k.decode().strip().lower()] = v.decode().strip()
    return status, hdrs, rest, elapsed


# The upgrade carries the key as a program sends it (a page offers it as a subprotocol instead).
WS_HANDSHAKE = (
    "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
    "X-API-Key: " + API_KEY + "\r\n\r\n"
)


def masked_frame(opcode, payload):
    mask = b"\x01\x02\x03\x04"
    masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
    return bytes([0x80 | opcode, 0x80 | len(payload)]) + mask + masked


def open_websockets(port, n):
    """Handshakes `n` clients one after the other; returns (the open sockets, count of answers by status)."""
    socks, statuses = [], {}
    for _ in range(n):
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            s.sendall(WS_HANDSHAKE.format(port=port).encode())
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = s.recv(4096)
                if not chunk:
                    break
                head += chunk
            status = int(head[9:12]) if head.startswith(b"HTTP/1.1 ") else 0
            statuses[status] = statuses.get(status, 0) + 1
            if status == 101:
                socks.append(s)
            else:
                s.close()
        except OSError as e:
            statuses[str(e)] = statuses.get(str(e), 0) + 1
    return socks, statuses
