// Benchmark: how fast the orders screen paints with 200 seeded orders. Five fresh loads of the interface
// served by quintaro-headless (a release build) on its own database; prints first contentful paint and the
// time from navigation to the first card and to all cards, each load and the median.
//   scripts/test-db start /tmp/qdb
//   QUINTARO_TEST_DB_FILE=/tmp/qdb/conn.env QUINTARO_HEADLESS=build/release/src/boot/quintaro-headless \
//     node frontend/tests/bench-first-paint.mjs
import { Harness } from "./support/quintaro.mjs";

const kOrders = 200;
const kLoads = 5;

// Placed ten minutes ago, in local time as the ERP writes it: the backend archives an idle order at its
// first tick once it is a day old, which would empty the screen between loads.
const pad = (n) => String(n).padStart(2, "0");
const placed = new Date(Date.now() - 10 * 60 * 1000);
const kPlaced = `${placed.getFullYear()}-${pad(placed.getMonth() + 1)}-${pad(placed.getDate())} ` +
  `${pad(placed.getHours())}:${pad(placed.getMinutes())}:${pad(placed.getSeconds())}`;

function seed() {
  const rows = [];
  for (let i = 1; i <= kOrders; i++) {
    const status = ["P", "A", "C", "T", "V"][i % 5];
    rows.push(`(${i}, 'ped-${i}', '${1000 + i}', 'IF', '${status}', 'Cliente ${i}', 'ENTREGAR', 'E', ${40 + (i % 30)}, '${kPlaced}', 3)`);
  }
  return `INSERT INTO ifoodmovimento (COD, CODPEDIDO, CODPEDIDOCURTO, PLATAFORMA, STATUS, CLIENTE, TIPOPEDIDO, TIPOATENDIMENTO, VALOR, DATAHORAPEDIDO, ETAPA) VALUES\n${rows.join(",\n")};`;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const t = await Harness.start({ seed: seed() });
try {
  const results = [];
  for (let i = 0; i < kLoads; i++) {
    const context = await t.browser.newContext({ viewport: { width: 1440, height: 900 } });
    const page = await context.newPage();
    await page.goto(`${t.backend.base}/#key=${t.backend.key}`);
    const firstCard = await page.waitForFunction(() => document.querySelector('[aria-label="Lista de Pedidos"] li') && performance.now(), null, { polling: "raf", timeout: 30000 });
    const first = await firstCard.jsonValue();
    const allCards = await page.waitForFunction((n) => document.querySelectorAll('[aria-label="Lista de Pedidos"] li').length >= n && performance.now(), kOrders, { polling: "raf", timeout: 30000 });
    const all = await allCards.jsonValue();
    const fcp = await page.evaluate(() => performance.getEntriesByName("first-contentful-paint")[0]?.startTime ?? NaN);
    results.push({ fcp, first, all });
    console.log(`load ${i + 1}: first contentful paint ${fcp.toFixed(0)} ms, first card ${first.toFixed(0)} ms, all ${kOrders} cards ${all.toFixed(0)} ms`);
    await context.close();
  }
  console.log(`median of ${kLoads}: first contentful paint ${median(results.map((r) => r.fcp)).toFixed(0)} ms, first card ${median(results.map((r) => r.first)).toFixed(0)} ms, all cards ${median(results.map((r) => r.all)).toFixed(0)} ms`);
} finally {
  await t.stop();
}
