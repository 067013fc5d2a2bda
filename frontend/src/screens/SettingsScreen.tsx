// "Configurações": the terminal's five switches. The first three are the frame's shared states; the last two
// are read each time the screen opens and sent without waiting.
import { useEffect, useState } from "react";
import { apiFetch, apiJSON, jsonBody } from "../lib/api";
import { Switch } from "../components/Header";
import { useAutoAccept, useSound, useTheme } from "../components/Settings";

const kSchedulingPath = "/v1/settings/scheduling-routing";
const kOrderCountPath = "/v1/settings/customer-order-count";

// null when there is no usable answer: the switch then shows no state rather than one it never read.
async function readSwitch(path: string): Promise<boolean | null> {
  try {
    const v = await apiJSON<unknown>(path);
    return !!v && typeof v === "object" && (v as { enabled?: unknown }).enabled === true;
  } catch {
    return null;
  }
}

function useOwnSwitch(path: string) {
  const [enabled, setEnabled] = useState<boolean | null>(null);
  useEffect(() => {
    let live = true;
    void readSwitch(path).then((v) => live && setEnabled(v));
    return () => {
      live = false;
    };
  }, [path]);
  const toggle = () => {
    if (enabled === null) return;
    const next = !enabled;
    setEnabled(next);
    // Not waited for, and a failure changes nothing on screen.
    apiFetch(path, jsonBody("PUT", { enabled: next })).catch(() => {});
  };
  return { enabled, toggle };
}

function SettingRow({ title, text, checked, onChange }: { title: string; text: string; checked: boolean | null; onChange: () => void }) {
  return (
    <li className="flex items-center gap-6 px-5 py-4">
      <div className="flex-1">
        <div className="font-medium">{title}</div>
        <p className="text-sm text-slate-500 dark:text-slate-400">{text}</p>
      </div>
      <Switch checked={checked} onChange={onChange} title={title} />
    </li>
  );
}

export function SettingsScreen() {
  const autoAccept = useAutoAccept();
  const sound = useSound();
  const theme = useTheme();
  const scheduling = useOwnSwitch(kSchedulingPath);
  const orderCount = useOwnSwitch(kOrderCountPath);

  return (
    <section aria-label="Configurações" className="mx-auto max-w-3xl p-6">
      <h1 className="font-display text-3xl font-semibold">Configurações</h1>
      <p className="mb-6 text-slate-500 dark:text-slate-400">Preferências gerais do Quintaro neste terminal.</p>
      <ul className="divide-y divide-slate-200 rounded-xl border border-slate-200 bg-white dark:divide-slate-700 dark:border-slate-700 dark:bg-slate-800">
        <SettingRow title="Aceite automático" checked={autoAccept.shown} onChange={autoAccept.toggle}
          text="Pedidos pendentes são aceitos e enviados ao Tavelo sem intervenção do operador." />
        <SettingRow title="Notificação sonora" checked={sound.shown} onChange={sound.toggle}
          text="Toca a campainha quando chega pedido novo e repete enquanto houver pedido pendente." />
        <SettingRow title="Modo escuro" checked={theme.theme === "dark"} onChange={theme.toggle}
          text="Alterna entre o tema claro e o escuro da interface." />
        <SettingRow title="Rotear pedidos agendados" checked={scheduling.enabled} onChange={scheduling.toggle}
          text="Pedidos agendados entram na aba de agendamento do Tavelo. Desligado, entram como pedidos normais. Vale para os próximos pedidos importados." />
        <SettingRow title="iFood: pedidos do cliente na loja" checked={orderCount.enabled} onChange={orderCount.toggle}
          text="Mostra na observação do pedido quantos pedidos o cliente tem na loja, conforme informado pelo iFood. Vale para os próximos pedidos importados." />
      </ul>
    </section>
  );
}
