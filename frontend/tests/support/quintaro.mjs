// Shared by the browser tests: a fresh database on CTest's MariaDB, quintaro-headless on a free loopback
// port, and Debian's Chromium with an init script that counts sounds and stands in for the window shell.
//
//   const t = await Harness.start({ db: true });        // database + backend + browser
//   const page = await t.open();                          // the interface, key handed over by the address
//   ... await t.query("SELECT ...") ...
//   await t.stop();                                       // prints the backend's log when the test failed
//
// Nothing leaves the machine: every marketplace, hub and log-shipping address points at a closed loopback port.
import { execFile, spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, "../../..");
export const fixtures = join(repoRoot, "tests", "fixtures");

export function freePort() {
  return new Promise((res, rej) => {
    const srv = createServer();
    srv.once("error", rej);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => res(port));
    });
  });
}

// A port nothing listens on: bound once, then released, and never handed to a server by us.
const closedPort = await freePort();
export const closedURL = `http://127.0.0.1:${closedPort}`;

// Every address the backend could call out to; a test gives a fake peer by overriding one.
const kPeerPrefixes = [
  "IFOOD", "DELIVERYDIRETO", "DELIVERYMUCH", "ANOTAAI", "AIQFOME", "VOVAZUVIVIZ", "99FOOD", "TAVELODELIVERY",
  "BRENDI", "CCM", "QUERODELIVERY", "PEDIDOS10", "MISTERCHEFF", "AMODELIVERY", "DELIVERYINBOX", "MEUPEDIDO",
  "KEETA", "CARDAPIOWEB", "ZESTO",
];
function offlineEnv() {
  const env = {};
  for (const p of kPeerPrefixes) env[`QUINTARO_${p}_BASE_URL`] = closedURL;
  env.QUINTARO_DELIVERYMUCH_AUTH_URL = `${closedURL}/auth`;
  env.QUINTARO_ANOTAAI_GATEWAY_URL = `${closedURL}/gateway`;
  env.QUINTARO_UPDATE_HUB_URL = closedURL;
  env.LOKI_ENDPOINT = closedURL;
  env.LOKI_USER_ID = "";
  env.LOKI_API_KEY = "";
  return env;
}

export function headlessBinary() {
  const b = process.env.QUINTARO_HEADLESS;
  if (!b) throw new Error("QUINTARO_HEADLESS is not set (the path of quintaro-headless)");
  return resolve(b);
}

export function testServer() {
  const file = process.env.QUINTARO_TEST_DB_FILE;
  if (!file) throw new Error("QUINTARO_TEST_DB_FILE is not set (CTest's MariaDB fixture writes it)");
  const s = {};
  for (const line of readFileSync(file, "utf8").split("\n")) {
    const eq = line.indexOf("=");
    if (eq > 0) s[line.slice(0, eq).trim()] = line.slice(eq + 1).trim();
  }
  return {
    host: s.QUINTARO_TEST_DB_HOST,
    port: Number(s.QUINTARO_TEST_DB_PORT),
    user: s.QUINTARO_TEST_DB_USER,
    password: s.QUINTARO_TEST_DB_PASSWORD,
  };
}

function mariadb(server, database, sql) {
  const args = ["--no-defaults", "--protocol=tcp", `-h${server.host}`, `-P${server.port}`, `-u${server.user}`,
    "--default-character-set=utf8mb4", "-N", "-B"];
  if (database) args.push(database);
  return new Promise((res, rej) => {
    const child = execFile("mariadb", args, { env: { ...process.env, MYSQL_PWD: server.password }, maxBuffer: 1 << 24 },
      (err, stdout, stderr) => (err ? rej(new Error(`mariadb: ${stderr || err.message}`)) : res(stdout)));
    child.stdin.end(sql);
  });
}

export class Database {
  static async create() {
    const server = testServer();
    const name = `browser_${process.pid}_${randomBytes(4).toString("hex")}`;
    await mariadb(server, null, `CREATE DATABASE \`${name}\` CHARACTER SET latin1`);
    const db = new Database(server, name);
    await db.exec(readFileSync(join(fixtures, "erp_schema.sql"), "utf8"));
    await db.exec(readFileSync(join(fixtures, "erp_variant_started.sql"), "utf8"));
    return db;
  }

  constructor(server, name) {
    this.server = server;
    this.name = name;
  }

  get dsn() {
    const s = this.server;
    return `${s.user}:${s.password}@tcp(${s.host}:${s.port})/${this.name}?parseTime=true&loc=Local`;
  }

  exec(sql) {
    return mariadb(this.server, this.name, sql);
  }

  // Rows as arrays of text (NULL reads as "NULL").
  async query(sql) {
    const out = await this.exec(sql);
    return out.split("\n").filter((l) => l !== "").map((l) => l.split("\t"));
  }

  async drop() {
    await mariadb(this.server, null, `DROP DATABASE IF EXISTS \`${this.name}\``).catch(() => {});
  }
}

// booted: also wait until the backend has left its boot stage (it needs its database for that).
async function waitForHealth(base, ms, proc, booted) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (proc.exitCode !== null) throw new Error(`backend exited with ${proc.exitCode}`);
    try {
      // While it boots, the backend answers /health but 503 on every other route.
      const res = await fetch(`${base}/health`);
      if (res.status === 200 && (!booted || (await res.json()).status !== "booting")) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error("backend did not answer /health");
}

export class Backend {
  // db: a Database; null for a backend whose database never answers; "none" for one started without any.
  // env: extra or overriding variables.
  static async start({ db = null, env = {}, setupIni = null } = {}) {
    const work = mkdtempSync(join(tmpdir(), "quintaro-browser-"));
    if (setupIni !== null) {
      const { writeFileSync } = await import("node:fs");
      writeFileSync(join(work, "Setup.ini"), setupIni);
    }
    const port = await freePort();
    const key = randomBytes(16).toString("hex");
    const dsn = db === "none" ? "" : db ? db.dsn : `quintaro:x@tcp(127.0.0.1:${closedPort})/food?parseTime=true&loc=Local`;
    const proc = spawn(headlessBinary(), [], {
      cwd: work,
      env: {
        PATH: process.env.PATH,
        HOME: work,
        TZ: process.env.TZ || "America/Sao_Paulo",
        ASAN_OPTIONS: process.env.ASAN_OPTIONS || "detect_leaks=0",
        UBSAN_OPTIONS: process.env.UBSAN_OPTIONS || "print_stacktrace=1",
        ...offlineEnv(),
        QUINTARO_HTTP_ADDR: `127.0.0.1:${port}`,
        QUINTARO_DATABASE_DSN: dsn,
        QUINTARO_API_KEY: key,
        QUINTARO_ENV_DIR: work,
        QUINTARO_RUNTIME_DIR: work,
        QUINTARO_LOG_DIR: join(work, "logs"),
        ...env,
      },
      stdio: ["ignore", "pipe", "pipe"],
    });
    const b = new Backend(proc, work, port, key);
    await waitForHealth(b.base, 60000, proc, typeof db === "object" && db !== null).catch((err) => {
      b.failed = true;
      return b.stop().then(() => Promise.reject(err));
    });
    return b;
  }

  constructor(proc, work, port, key) {
    this.proc = proc;
    this.work = work;
    this.port = port;
    this.key = key;
    this.base = `http://127.0.0.1:${port}`;
    this.log = "";
    this.failed = false;
    proc.stdout.on("data", (d) => (this.log += d));
    proc.stderr.on("data", (d) => (this.log += d));
  }

  get setupIniPath() {
    return join(this.work, "Setup.ini");
  }

  setupIni() {
    return readFileSync(this.setupIniPath, "latin1");
  }

  // A call to the local API with the key, as the interface makes it.
  async api(path, init = {}) {
    const headers = new Headers(init.headers);
    headers.set("X-API-Key", this.key);
    return fetch(`${this.base}${path}`, { ...init, headers });
  }

  async stop() {
    if (this.proc.exitCode === null) {
      this.proc.kill("SIGTERM");
      const exited = new Promise((r) => this.proc.once("exit", r));
      const timer = setTimeout(() => this.proc.kill("SIGKILL"), 10000);
      await exited;
      clearTimeout(timer);
    }
    if (this.failed) console.error(`---- backend log (${this.base})\n${this.log.slice(-6000)}\n----`);
    rmSync(this.work, { recursive: true, force: true });
  }
}

export const kChromiumArgs = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export function launchBrowser() {
  return chromium.launch({ executablePath: "/usr/bin/chromium", args: kChromiumArgs });
}

// Runs in the page before its own scripts. Counts what plays sound, and stands in for the window shell.
function pageInit(opts) {
  const q = { sourceStarts: 0, mediaPlays: 0, contexts: 0, emitted: [], opened: [], handlers: {} };
  window.__q = q;
  const start = AudioBufferSourceNode.prototype.start;
  AudioBufferSourceNode.prototype.start = function (...a) {
    q.sourceStarts += 1;
    return start.apply(this, a);
  };
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function () {
    q.mediaPlays += 1;
    if (opts.rejectPlay) return Promise.reject(new DOMException("play() blocked", "NotAllowedError"));
    return play.call(this);
  };
  if (opts.noAudioContext) {
    delete window.AudioContext;
    delete window.webkitAudioContext;
  } else {
    const Orig = window.AudioContext;
    window.AudioContext = class extends Orig {
      constructor(...a) {
        super(...a);
        q.contexts += 1;
      }
    };
  }
  if (opts.localStorageThrows) {
    Object.defineProperty(window, "localStorage", {
      get() {
        throw new DOMException("denied", "SecurityError");
      },
    });
  }
  // Written once per page, not again on a reload.
  if (opts.storage && !window.sessionStorage.getItem("__q_seeded")) {
    window.sessionStorage.setItem("__q_seeded", "1");
    for (const [k, v] of Object.entries(opts.storage)) window.localStorage.setItem(k, v);
  }
  if (opts.shell) {
    window.quintaroShell = {
      on(event, cb) {
        (q.handlers[event] ||= []).push(cb);
        return () => (q.handlers[event] = q.handlers[event].filter((f) => f !== cb));
      },
      emit(event) {
        q.emitted.push(event);
      },
      openURL(url) {
        q.opened.push(url);
      },
    };
    q.fire = (event) => (q.handlers[event] || []).forEach((cb) => cb());
  }
}

// QUINTARO_TEST_DIST=<a built interface folder>: the page runs that interface's bundle against the backend
// under test (whose own embedded bundle may be older); the backend still serves index.html with its key.
async function serveDist(page, base, dist) {
  const { readdirSync } = await import("node:fs");
  const files = readdirSync(join(dist, "static"));
  const js = files.find((f) => /^index-.*\.js$/.test(f));
  const css = files.find((f) => /^index-.*\.css$/.test(f));
  await page.route(`${base}/`, async (route) => {
    const res = await route.fetch();
    const html = (await res.text())
      .replace(/\/static\/index-[^"]*\.js/g, `/static/${js}`)
      .replace(/\/static\/index-[^"]*\.css/g, `/static/${css}`);
    await route.fulfill({ response: res, body: html });
  });
  await page.route(`${base}/static/**`, async (route) => {
    const name = new URL(route.request().url()).pathname.slice("/static/".length);
    if (!files.includes(name)) return route.fallback();
    const type = name.endsWith(".js") ? "text/javascript" : name.endsWith(".css") ? "text/css" : "application/octet-stream";
    await route.fulfill({ status: 200, contentType: type, body: readFileSync(join(dist, "static", name)) });
  });
}

export class Harness {
  // db: true for a fresh database (seed: SQL run on it first), false for a backend whose database never
  // answers, "none" for a backend started without a database.
  static async start({ db = true, env = {}, setupIni = null, seed = null } = {}) {
    const t = new Harness();
    try {
      if (db === true) {
        t.db = await Database.create();
        if (seed) await t.db.exec(seed);
      }
      t.backend = await Backend.start({ db: db === "none" ? "none" : t.db, env, setupIni });
      t.browser = await launchBrowser();
    } catch (err) {
      await t.stop(true);
      throw err;
    }
    return t;
  }

  // Opens the interface in a new page. Options of the init script: rejectPlay, noAudioContext,
  // localStorageThrows, storage ({key: value} written before the page runs), shell (default true).
  // before(page) runs ahead of the navigation (routes, clock).
  async open({ before = null, viewport = { width: 1440, height: 900 }, ...init } = {}) {
    const context = await this.browser.newContext({ viewport });
    const page = await context.newPage();
    page.on("pageerror", (err) => this.pageErrors.push(String(err)));
    await page.addInitScript(pageInit, { shell: true, ...init });
    if (process.env.QUINTARO_TEST_DIST) await serveDist(page, this.backend.base, process.env.QUINTARO_TEST_DIST);
    if (before) await before(page);
    await page.goto(`${this.backend.base}/#key=${this.backend.key}`);
    return page;
  }

  constructor() {
    this.db = null;
    this.backend = null;
    this.browser = null;
    this.pageErrors = [];
  }

  query(sql) {
    return this.db.query(sql);
  }

  async stop(failed = false) {
    if (this.browser) await this.browser.close().catch(() => {});
    if (this.backend) {
      this.backend.failed ||= failed;
      await this.backend.stop();
    }
    if (this.db) await this.db.drop();
  }
}

// node:test helper: a harness per test, stopped afterwards; the backend's log shows when the test failed.
// options.needs: API routes the test relies on, "/path" (GET) or "METHOD /path"; while the backend does not
// serve one of them yet (404, or 503 for a service it does not have), the test is skipped and says so.
export function withHarness(options, body) {
  return async (tc) => {
    const t = await Harness.start(options);
    let failed = true;
    try {
      for (const need of options.needs ?? []) {
        const [method, path] = need.includes(" ") ? need.split(" ") : ["GET", need];
        const status = (await t.backend.api(path, { method })).status;
        if (status === 404 || status === 503) {
          tc.skip(`the backend does not serve ${need} yet`);
          failed = false;
          return;
        }
      }
      await body(t, tc);
      failed = false;
    } finally {
      if (failed && t.pageErrors.length) console.error("page errors:", t.pageErrors.join("\n"));
      await t.stop(failed);
    }
  };
}

// Counters of the init script.
export const counters = (page) => page.evaluate(() => ({ ...window.__q, handlers: undefined, fire: undefined }));

// Polls `cond` until it holds; fails after `ms` naming `what`.
export async function waitUntil(cond, what, ms = 10000) {
  const end = Date.now() + ms;
  while (!(await cond())) {
    if (Date.now() > end) throw new Error(`timed out waiting until ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}
