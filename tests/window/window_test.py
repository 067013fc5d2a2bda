#!/usr/bin/env python3
"""Window test under Xvfb: title, single instance, the close handshake and an orderly backend stop.

Usage: window_test.py <quintaro executable>
The program is started with QUINTARO_SHELL_TEST=1, which lets this test (same user only) ask the running
copy to close its window and to evaluate a script in the page, over the single-instance socket.
"""
import os
import socket
import subprocess
import sys
import tempfile
import time

TITLE = "Quintaro Zenta"
LOCK = "Global\\quintaro-zenta-single-instance"


def fail(msg, out=""):
    print("FAIL:", msg)
    if out:
        print("program output:\n" + out[-4000:])
    sys.exit(1)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def ask(req, timeout=8.0):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.connect("\0%s.%d" % (LOCK, os.getuid()))
    s.sendall((req + "\n").encode())
    data = b""
    while not data.endswith(b"\n"):
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    s.close()
    return data.decode().strip()


def wait_until(pred, timeout, step=0.2):
    end = time.time() + timeout
    while time.time() < end:
        try:
            if pred():
                return True
        except OSError:
            pass
        time.sleep(step)
    return False


def window_names(env):
    out = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True).stdout
    return out


def main():
    exe = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="quintaro-window-")
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    display = os.read(r, 64).decode().strip()
    os.close(r)
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": work,
        "DISPLAY": ":" + display,
        "NO_AT_BRIDGE": "1",
        "XDG_RUNTIME_DIR": work,
        "XDG_CONFIG_HOME": os.path.join(work, "config"),
        "XDG_CACHE_HOME": os.path.join(work, "cache"),
        "XDG_DATA_HOME": os.path.join(work, "data"),
        "QUINTARO_SHELL_TEST": "1",
        "QUINTARO_API_KEY": "window-test-key",
        "QUINTARO_HTTP_ADDR": "127.0.0.1:%d" % free_port(),
        # Nothing the build may carry (a database password, the update hub) reaches past loopback,
        # and every file the program writes stays in the work folder.
        "QUINTARO_DATABASE_DSN": "quintaro:x@tcp(127.0.0.1:%d)/food?parseTime=true" % free_port(),
        "QUINTARO_UPDATE_HUB_URL": "http://127.0.0.1:%d" % free_port(),
        "QUINTARO_RUNTIME_DIR": work,
        "QUINTARO_ENV_DIR": work,
        "TZ": "America/Sao_Paulo",
        "LIBGL_ALWAYS_SOFTWARE": "1",
        "ASAN_OPTIONS": "detect_leaks=0",
    }
    log_path = os.path.join(work, "out.log")
    log = open(log_path, "w")
    prog = subprocess.Popen([exe], cwd=work, env=env, stdout=log, stderr=subprocess.STDOUT)
    output = lambda: open(log_path).read()
    try:
        if not wait_until(lambda: ('"%s"' % TITLE) in window_names(env), 30):
            fail("no window titled %r" % TITLE, output())
        # The page of the backend's own origin carries the bridge.
        if not wait_until(lambda: ask("eval typeof window.quintaroShell") == "object", 30):
            fail("page bridge missing", output())
        # The window hands the key to its own page before the page runs; the address never carries it.
        if ask("eval window.__quintaroApiKey") != "window-test-key":
            fail("the page did not get the key from the window: %r" % ask("eval window.__quintaroApiKey"), output())
        if "key" in ask("eval location.href"):
            fail("the key is in the page's address: %r" % ask("eval location.href"), output())

        second = subprocess.run([exe], cwd=work, env=env, capture_output=True, text=True, timeout=20)
        if second.returncode != 0:
            fail("second copy exited with %d" % second.returncode, second.stdout + second.stderr)
        if prog.poll() is not None:
            fail("first copy ended when the second started", output())

        # A page that does not answer the close request (still loading, or showing an error) must not
        # leave the window impossible to close: the window asks the question itself.
        ask("eval window.__savedDispatch = window.__quintaroShellDispatch, window.__quintaroShellDispatch = () => 0, 1")
        ask("close")
        if not wait_until(lambda: '"Fechar o Quintaro?"' in window_names(env), 10):
            fail("no question from the window when the page did not listen", output())
        ask("eval window.__quintaroShellDispatch = window.__savedDispatch, 1")
        if prog.poll() is not None:
            fail("window closed without confirmation", output())

        ask("close")
        if not wait_until(lambda: "Fechar o Quintaro?" in ask("eval document.body.innerText"), 10):
            fail("close dialog not shown after the close request", output())
        if prog.poll() is not None or ('"%s"' % TITLE) not in window_names(env):
            fail("window closed without confirmation", output())

        started = time.time()
        ask("eval [...document.querySelectorAll('button')].find(b => b.textContent.trim() === 'Fechar').click()")
        try:
            prog.wait(timeout=20)
        except subprocess.TimeoutExpired:
            fail("window still open 20 s after the close was confirmed", output())
        elapsed = time.time() - started
        out = output()
        if "quintaro: shutdown complete" not in out:
            fail("backend did not log its orderly stop", out)
        if elapsed > 15.5:
            fail("close took %.1f s" % elapsed, out)
        log.close()

        # A backend that could not bind its address has ended; the window stays open until closed,
        # and then closes without asking.
        busy = socket.socket()
        busy.bind(("127.0.0.1", 0))
        busy.listen(1)
        env["QUINTARO_HTTP_ADDR"] = "127.0.0.1:%d" % busy.getsockname()[1]
        log = open(log_path, "w")
        prog = subprocess.Popen([exe], cwd=work, env=env, stdout=log, stderr=subprocess.STDOUT)
        if not wait_until(lambda: "backend encerrou com erro" in output(), 30):
            busy.close()
            fail("backend did not report the bind failure", output())
        if not wait_until(lambda: ('"%s"' % TITLE) in window_names(env), 10) or prog.poll() is not None:
            busy.close()
            fail("window did not stay open after the backend ended", output())
        ask("close")
        try:
            prog.wait(timeout=10)
        except subprocess.TimeoutExpired:
            fail("window without a backend did not close", output())
        finally:
            busy.close()
        print("window test passed (close took %.1f s)" % elapsed)
    finally:
        if prog.poll() is None:
            prog.kill()
        xvfb.terminate()
        xvfb.wait()
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
