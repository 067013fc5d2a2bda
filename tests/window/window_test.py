#!/usr/bin/env python3
"""Window test under Xvfb: title, the start-up screen, timers and WebSocket of a hidden window, single
instance, the close handshake, an orderly backend stop and the failure screen when the address is taken.

Usage: window_test.py <quintaro executable>
The program is started with QUINTARO_SHELL_TEST=1, which lets this test (same user only) ask the running
copy to close its window and to evaluate a script in the page, over the single-instance socket.
"""
import json
import os
import select
import socket
import subprocess
import sys
import tempfile
import time

TITLE = "Quintaro Zenta"
# The lock is machine-wide; each run takes its own name, so window tests of other checkouts on the same
# machine never meet this one.
LOCK = "quintaro-window-test-%d-%d" % (os.getpid(), int(time.time() * 1000))


XVFB_LOG = None
XVFB = None
DISPLAY = None


def fail(msg, out=""):
    print("FAIL:", msg)
    if out:
        print("program output:\n" + out[-4000:])
    if XVFB is not None:
        state = "running" if XVFB.poll() is None else "ended with %s" % XVFB.poll()
        probe = subprocess.run(["xdpyinfo"], env=dict(os.environ, DISPLAY=DISPLAY or ""), capture_output=True, text=True)
        print("Xvfb on %s: %s; a client connects now: %s %s" % (DISPLAY, state, probe.returncode == 0,
                                                                probe.stderr.strip()[-300:]))
    if XVFB_LOG and os.path.exists(XVFB_LOG):
        print("Xvfb log:\n" + open(XVFB_LOG, errors="replace").read()[-4000:])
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
    s.connect("\0" + LOCK)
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


def start_xvfb(work):
    """An X server of this run's own (-displayfd picks a free display), ready once a client can connect."""
    global XVFB_LOG, XVFB, DISPLAY
    XVFB_LOG = os.path.join(work, "xvfb.log")
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-br"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=open(XVFB_LOG, "w"))
    os.close(w)
    display = b""
    end = time.time() + 30
    while not display.endswith(b"\n") and time.time() < end:
        ready, _, _ = select.select([r], [], [], 0.5)
        if ready:
            chunk = os.read(r, 64)
            if not chunk:
                break
            display += chunk
        elif xvfb.poll() is not None:
            break
    os.close(r)
    if not display.strip():
        xvfb.kill()
        fail("Xvfb did not report a display (exit %s)" % xvfb.poll())
    display = ":" + display.decode().strip()
    XVFB, DISPLAY = xvfb, display
    # The display number is known before the server takes clients: wait for a real connection.
    probe_env = dict(os.environ, DISPLAY=display)
    def connects():
        try:
            return subprocess.run(["xdpyinfo"], env=probe_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  timeout=5).returncode == 0
        except subprocess.TimeoutExpired:
            return False

    if not wait_until(connects, 30, 0.1):
        xvfb.kill()
        fail("Xvfb on %s never accepted a client" % display)
    return xvfb, display


HIDDEN_PROBE = """(() => {
  window.__hb = 0; window.__slow = []; window.__fast = 0; window.__keyless = "pending";
  const b64 = btoa(window.__quintaroApiKey).replace(/[+]/g, "-").replace(/[/]/g, "_").replace(/=+$/, "");
  const ws = new WebSocket("ws://" + location.host + "/ws", ["quintaro", "quintaro.key." + b64]);
  const bare = new WebSocket("ws://" + location.host + "/ws");
  bare.onopen = () => { window.__keyless = "open"; };
  bare.onclose = () => { if (window.__keyless === "pending") window.__keyless = "refused"; };
  ws.onmessage = (e) => { try { if (JSON.parse(e.data).type === "heartbeat") window.__hb++; } catch (_) {} };
  window.__ws = ws;
  setInterval(() => window.__slow.push(performance.now()), 1000);
  setInterval(() => window.__fast++, 100);
  return 1;
})()"""


def check_hidden_window_keeps_running(output):
    """A minimised (unmapped) window keeps every heartbeat and its timers at full rate."""
    ask("eval " + " ".join(line.strip() for line in HIDDEN_PROBE.splitlines()))  # one request line
    if not wait_until(lambda: ask("eval window.__ws.readyState") == "1", 10):
        fail("page WebSocket did not open", output())
    # The upgrade asks for the key: the same page without it is turned away and hears nothing.
    if not wait_until(lambda: ask("eval window.__keyless") == "refused", 10):
        fail("a WebSocket without the key was not refused: %s" % ask("eval window.__keyless"), output())
    if ask("hide") != "ok":
        fail("hide request refused", output())
    ask("eval window.__hb = 0, window.__slow = [], window.__fast = 0, 1")
    hidden_for = 6.0
    time.sleep(hidden_for)
    beats = int(ask("eval window.__hb"))
    slow = json.loads(ask("eval JSON.stringify(window.__slow)"))
    fast = int(ask("eval window.__fast"))
    ask("show")
    # 250 ms heartbeats, a 1 s and a 100 ms timer; the bounds leave room for a loaded machine but not
    # for a page throttled to one timer a second.
    if beats < hidden_for / 0.25 * 0.5:
        fail("hidden window got %d heartbeats in %.0f s" % (beats, hidden_for), output())
    gaps = [b - a for a, b in zip(slow, slow[1:])]
    if len(slow) < hidden_for - 2 or (gaps and max(gaps) > 1800):
        fail("1 s timer in a hidden window: %d ticks, gaps %s" % (len(slow), gaps), output())
    if fast < hidden_for * 10 * 0.4:
        fail("100 ms timer in a hidden window fired %d times in %.0f s" % (fast, hidden_for), output())


def main():
    exe = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="quintaro-window-")
    xvfb, display = start_xvfb(work)
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": work,
        "DISPLAY": display,
        "NO_AT_BRIDGE": "1",
        "XDG_RUNTIME_DIR": work,
        "XDG_CONFIG_HOME": os.path.join(work, "config"),
        "XDG_CACHE_HOME": os.path.join(work, "cache"),
        "XDG_DATA_HOME": os.path.join(work, "data"),
        "QUINTARO_SHELL_TEST": "1",
        "QUINTARO_API_KEY": "window-test-key",
        "QUINTARO_TEST_INSTANCE_NAME": LOCK,
        "QUINTARO_TEST_HEARTBEAT_MS": "250",
        # The database "answers" with no pool: the router serves (its WebSocket included) at once.
        "QUINTARO_TEST_NO_DATABASE": "1",
        "QUINTARO_HTTP_ADDR": "127.0.0.1:%d" % free_port(),
        # Nothing the build may carry (a database password, the update hub) reaches past loopback,
        # and every file the program writes stays in the work folder.
        "QUINTARO_DATABASE_DSN": "quintaro:x@tcp(127.0.0.1:%d)/food?parseTime=true" % free_port(),
        "QUINTARO_UPDATE_HUB_URL": "http://127.0.0.1:%d" % free_port(),
        "QUINTARO_RUNTIME_DIR": work,
        "QUINTARO_ENV_DIR": work,
        "TZ": os.environ.get("QUINTARO_TEST_TZ", "America/Sao_Paulo"),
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
        # So the page's calls are never refused for their key, and the browser tab's "no key" notice has
        # no case here: with the key a call gets past the check that refuses one without it.
        ask("eval Promise.all([fetch('/v1/update/status', {headers: {'X-API-Key': window.__quintaroApiKey}}),"
            " fetch('/v1/update/status')]).then(rs => window.__keyed = rs.map(r => r.status).join(' ')), 1")
        if not wait_until(lambda: ask("eval String(window.__keyed)") not in ("undefined", ""), 10):
            fail("the page's calls did not answer", output())
        keyed, bare = ask("eval String(window.__keyed)").split(" ")
        if keyed == "401" or bare != "401":
            fail("with the window's key %s, without it %s" % (keyed, bare), output())
        # The start-up screen gives way to the page once the page has painted.
        if not wait_until(lambda: ask("describe") == "view", 15):
            fail("start-up screen still in front: %r" % ask("describe"), output())

        check_hidden_window_keeps_running(output)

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
        # The window says why, in Portuguese, instead of "Iniciando" for ever.
        if not wait_until(lambda: ask("describe").startswith("placeholder|Não foi possível iniciar o Quintaro|"), 10):
            busy.close()
            fail("window does not show the failure: %r" % ask("describe"), output())
        shown = ask("describe")
        if "já está em uso" not in shown or env["QUINTARO_HTTP_ADDR"] not in shown:
            busy.close()
            fail("failure text lacks the reason: %r" % shown, output())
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
