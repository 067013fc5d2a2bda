// Browser test: the interface served by quintaro-headless, in Debian's Chromium, with the database
// unreachable, shows the start-up overlay. Usage: node startup-browser.mjs <quintaro-headless> <screenshot.png>
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";

const [binaryArg, screenshot] = process.argv.slice(2);
const binary = binaryArg ? resolve(binaryArg) : binaryArg;
if (!binary || !screenshot) {
  console.error("usage: node startup-browser.mjs <quintaro-headless> <screenshot.png>");
  process.exit(2);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.once("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

async function waitForHealth(base, deadlineMs) {
  const end = Date.now() + deadlineMs;
  while (Date.now() < end) {
    try {
      const res = await fetch(`${base}/health`);
      if (res.status === 200) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error("backend did not answer /health");
}

const work = mkdtempSync(join(tmpdir(), "quintaro-browser-"));
const port = await freePort();
const dbPort = await freePort(); // nothing listens there: the database stays unreachable
const base = `http://127.0.0.1:${port}`;
const backend = spawn(binary, [], {
  cwd: work,
  env: {
    PATH: process.env.PATH,
    HOME: work,
    TZ: "America/Sao_Paulo",
    QUINTARO_HTTP_ADDR: `127.0.0.1:${port}`,
    QUINTARO_DATABASE_DSN: `quintaro:x@tcp(127.0.0.1:${dbPort})/food?parseTime=true`,
    QUINTARO_RUNTIME_DIR: work,
    QUINTARO_LOG_DIR: join(work, "logs"),
  },
  stdio: ["ignore", "pipe", "pipe"],
});
let output = "";
backend.stdout.on("data", (d) => (output += d));
backend.stderr.on("data", (d) => (output += d));

let browser;
let failed = false;
try {
  await waitForHealth(base, 15000);
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  await page.goto(`${base}/`);
  await page.getByText("Iniciando o Quintaro").waitFor({ timeout: 15000 });
  await page.getByText("Aguardando o banco de dados do servidor Tavelo.").waitFor({ timeout: 15000 });
  await page.screenshot({ path: screenshot });
  console.log("startup overlay shown; screenshot:", screenshot);
} catch (err) {
  failed = true;
  console.error("FAIL:", err?.message ?? err);
  console.error("backend output:\n" + output.slice(-4000));
} finally {
  if (browser) await browser.close();
  backend.kill("SIGTERM");
  await new Promise((r) => backend.once("exit", r));
  rmSync(work, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
