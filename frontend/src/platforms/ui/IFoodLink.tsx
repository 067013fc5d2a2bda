// The iFood store link: a user code from iFood, the portal opened in the system browser, then the
// authorisation code the portal hands back. A completed link switches an inactive store on.
import { useEffect, useState } from "react";
import { CloseIcon, CopyIcon } from "../../components/icons";
import { openExternal } from "../../lib/shell";
import { completeLink, fetchAccounts, requestUserCode, saveAccount } from "../data";
import { expiryMinutes, kBadPortal, listedBody, portalURL, storeName, type PlatformAccount, type UserCode } from "../panels";
import { Card, TextField, iconButton, primaryButton } from "./controls";

interface LinkProps {
  store: PlatformAccount;
  listed: PlatformAccount[];
  disabled: boolean;
  onMessage: (text: string | null, error?: boolean) => void;
  onLinked: () => void;
  onClose: () => void;
}

export function IFoodLink({ store, listed, disabled, onMessage, onLinked, onClose }: LinkProps) {
  const [code, setCode] = useState<UserCode | null>(null);
  const [auth, setAuth] = useState("");
  const [busy, setBusy] = useState(false);
  const [copied, setCopied] = useState(false);
  const verb = store.has_token ? "Revincular" : "Vincular";
  const name = store.nome_loja.trim() || store.id_conta ? storeName(store) : "loja";
  const portal = code ? portalURL(code.verificationUrlComplete) : null;

  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(t);
  }, [copied]);

  const generate = async () => {
    setBusy(true);
    onMessage(null);
    try {
      const uc = await requestUserCode(store.id_conta);
      setCode(uc);
      if (portalURL(uc.verificationUrlComplete) === null) onMessage(kBadPortal, true);
    } catch (err) {
      onMessage((err as Error).message || "Erro ao gerar o código de vínculo", true);
    } finally {
      setBusy(false);
    }
  };

  const complete = async () => {
    setBusy(true);
    try {
      await completeLink(store.id_conta, auth.trim());
      // The freshest list decides whether the store is inactive; the shown one serves if it cannot load.
      const list = await fetchAccounts(store.plataforma || "IF").catch(() => listed);
      const current = list.find((a) => a.id_conta === store.id_conta);
      if (current && !current.ativo) {
        await saveAccount("IF", current.id_conta, listedBody(current, { client_id: "", client_secret: "", ativo: true }));
      }
      onMessage("Loja conectada.");
      onLinked();
    } catch (err) {
      onMessage((err as Error).message || "Erro ao concluir o vínculo", true);
    } finally {
      setBusy(false);
    }
  };

  const copy = async () => {
    if (!code) return;
    try {
      await navigator.clipboard.writeText(code.userCode);
      setCopied(true);
    } catch {
      // the tooltip stays "Copiar código"
    }
  };

  return (
    <Card label={`${verb} ${name}`}>
      <div className="mb-2 flex items-center justify-between">
        <h3 className="font-display text-lg font-semibold">{verb} {name}</h3>
        <button type="button" className={iconButton} aria-label="Fechar" title="Fechar" onClick={onClose}>
          <CloseIcon />
        </button>
      </div>
      <p className="mb-3 text-sm text-slate-600 dark:text-slate-300">
        Gere o código, abra o portal do iFood, autorize esta loja e cole o código de autorização que o portal devolver.
      </p>
      <button type="button" className={primaryButton} disabled={busy || disabled} onClick={() => void generate()}>
        {code ? "Gerar novo código" : "Gerar código de vínculo"}
      </button>
      {code ? (
        <div className="mt-3 space-y-2 rounded-lg bg-slate-50 p-3 text-sm dark:bg-slate-900">
          <div className="flex items-center gap-2">
            <span>Código:</span>
            <code className="font-mono text-lg font-semibold">{code.userCode}</code>
            <button type="button" className={iconButton} onClick={() => void copy()}
              title={copied ? "Copiado!" : "Copiar código"} aria-label={copied ? "Copiado!" : "Copiar código"}>
              <CopyIcon width={16} height={16} />
            </button>
          </div>
          {portal ? (
            <a href={portal} className="font-semibold text-orange-600 underline" onClick={(e) => {
              e.preventDefault();
              openExternal(portal);
            }}>
              Abrir portal iFood para autorizar
            </a>
          ) : null}
          <p>Expira em {expiryMinutes(code.expiresIn)} minutos.</p>
        </div>
      ) : null}
      <form className="mt-3 flex items-end gap-2" onSubmit={(e) => {
        e.preventDefault();
        if (!busy && !disabled && auth.trim() !== "") void complete();
      }}>
        <div className="flex-1">
          <TextField label="Código de autorização" value={auth} onChange={setAuth} placeholder="Cole aqui o código que o portal iFood gerou" />
        </div>
        <button type="submit" className={primaryButton} disabled={busy || disabled || auth.trim() === ""}>Concluir vínculo</button>
      </form>
    </Card>
  );
}
