import { useConnection } from "./ConnectionMonitor";
import { keyFromWindow } from "../lib/apiKey";
import { startingText } from "../lib/monitor";

function Overlay({ title, children }: { title: string; children: React.ReactNode }) {
  return (
    <div className="fixed inset-0 z-40 flex items-center justify-center bg-slate-900/70 backdrop-blur-sm" role="dialog" aria-modal="true">
      <div className="max-w-md rounded-2xl bg-white p-8 text-center shadow-2xl dark:bg-slate-800 dark:text-slate-100">
        <h1 className="mb-3 font-display text-2xl font-semibold">{title}</h1>
        {children}
      </div>
    </div>
  );
}

export function ConnectionOverlays() {
  const { state, checkNow } = useConnection();
  if (state.phase === "starting") {
    return (
      <Overlay title="Iniciando o Quintaro">
        <div className="mx-auto mb-4 h-8 w-8 animate-spin rounded-full border-4 border-orange-500 border-t-transparent" />
        <p className="text-slate-600 dark:text-slate-300">{startingText(state)}</p>
      </Overlay>
    );
  }
  if (state.phase === "no-key") {
    // The window hands its page the key itself; there a refusal means the program must start again.
    return (
      <Overlay title="Esta página não tem acesso ao Quintaro">
        {keyFromWindow() ? (
          <p className="text-slate-600 dark:text-slate-300">Feche o Quintaro e abra-o novamente.</p>
        ) : (
          <>
            <p className="font-semibold">Abra o endereço exibido pelo Quintaro ao iniciar.</p>
            <p className="mt-2 text-sm text-slate-600 dark:text-slate-300">
              Só esse endereço (ele termina em #key=…) traz a chave de acesso; uma aba nova ou um favorito não a levam.
            </p>
          </>
        )}
      </Overlay>
    );
  }
  if (state.phase === "db-down") {
    return (
      <Overlay title="Sem conexão com o banco de dados">
        <p className="text-slate-600 dark:text-slate-300">
          O Quintaro não conseguiu se conectar ao banco de dados do servidor Tavelo. Verifique se o servidor está ligado e acessível na rede.
        </p>
        {state.health?.mysql_host ? <p className="mt-2 font-mono text-sm">Servidor configurado: {state.health.mysql_host}</p> : null}
        <button className="mt-6 rounded-lg bg-orange-500 px-4 py-2 font-semibold text-white hover:bg-orange-600" onClick={checkNow}>
          Tentar novamente
        </button>
      </Overlay>
    );
  }
  return null;
}
