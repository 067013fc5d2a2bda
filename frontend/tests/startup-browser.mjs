// Browser test: the interface served by quintaro-headless, in Debian's Chromium, with the database
// unreachable, shows the start-up overlay. Usage: node startup-browser.mjs <quintaro-headless> <screenshot.png>
import { resolve } from "node:path";
import { Backend, launchBrowser } from "./support/quintaro.mjs";

const [binaryArg, screenshot] = process.argv.slice(2);
if (!binaryArg || !screenshot) {
  console.error("usage: node startup-browser.mjs <quintaro-headless> <screenshot.png>");
  process.exit(2);
}
process.env.QUINTARO_HEADLESS = resolve(binaryArg);

let backend;
let browser;
let failed = false;
try {
  backend = await Backend.start({ db: null });
  browser = await launchBrowser();
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  await page.goto(`${backend.base}/#key=${backend.key}`);
  await page.getByText("Iniciando o Quintaro").waitFor({ timeout: 15000 });
  await page.getByText("Aguardando o banco de dados do servidor Tavelo.").waitFor({ timeout: 15000 });
  await page.screenshot({ path: screenshot });
  console.log("startup overlay shown; screenshot:", screenshot);
} catch (err) {
  failed = true;
  console.error("FAIL:", err?.message ?? err);
} finally {
  if (browser) await browser.close();
  if (backend) {
    backend.failed = failed;
    await backend.stop();
  }
}
process.exit(failed ? 1 : 0);
