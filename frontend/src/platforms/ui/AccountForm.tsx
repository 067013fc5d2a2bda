// The store form of the non-iFood panels (fields by credential kind and panel view) and the iFood one.
import { useState } from "react";
import { CloseIcon } from "../../components/icons";
import {
  formFields, type FieldId, type PanelSpec, type PanelView, type PlatformAccount,
} from "../panels";
import { Card, CheckField, TextField, iconButton, plainButton, primaryButton } from "./controls";

const kKeep = "•••••••• (deixe vazio para manter)";

export interface FormState {
  account: PlatformAccount;
  isNew: boolean;
  title: string;
}

interface FormProps {
  spec: PanelSpec;
  view: PanelView;
  form: FormState;
  saving: boolean;
  onSave: (account: PlatformAccount) => void;
  onClose: () => void;
}

function FormFrame({ title, onClose, children, canSave, saving, onSave }: {
  title: string; onClose: () => void; children: React.ReactNode; canSave: boolean; saving: boolean; onSave: () => void;
}) {
  return (
    <Card label={title}>
      <div className="mb-3 flex items-center justify-between">
        <h3 className="font-display text-lg font-semibold">{title}</h3>
        <button type="button" className={iconButton} aria-label="Fechar" title="Fechar" onClick={onClose}>
          <CloseIcon />
        </button>
      </div>
      <form className="space-y-3" onSubmit={(e) => {
        e.preventDefault();
        if (canSave) onSave();
      }}>
        {children}
        <div className="flex justify-end gap-2 pt-2">
          <button type="button" className={plainButton} onClick={onClose}>Cancelar</button>
          <button type="submit" className={primaryButton} disabled={!canSave}>{saving ? "Salvando…" : "Salvar loja"}</button>
        </div>
      </form>
    </Card>
  );
}

export function AccountForm({ spec, view, form, saving, onSave, onClose }: FormProps) {
  const [a, setA] = useState<PlatformAccount>(form.account);
  const set = (k: keyof PlatformAccount) => (v: string | boolean) => setA((prev) => ({ ...prev, [k]: v }));
  const keepOr = (stored: boolean, first: string) => (stored ? kKeep : first);

  const field = (f: FieldId) => {
    switch (f) {
      case "nome_loja":
        return <TextField key={f} label="Nome da loja" value={a.nome_loja} onChange={set(f)} placeholder="Ex.: Loja Centro" />;
      case "login":
        return <TextField key={f} label="Usuário (login da loja)" value={a.login} onChange={set(f)} placeholder="Usuário fornecido pela plataforma" />;
      case "senha":
        return <TextField key={f} label="Senha" secret value={a.senha} onChange={set(f)} placeholder={keepOr(a.has_senha, "Obrigatória na primeira vez")} />;
      case "id_loja":
        return <TextField key={f} label={spec.storeLabel ?? "ID da loja"} value={a.id_loja} onChange={set(f)} placeholder={`ID do estabelecimento ${spec.displayName}`} />;
      case "authorization_code":
        return <TextField key={f} label="Código de autorização" value={a.authorization_code} onChange={set(f)}
          placeholder={keepOr(a.has_token, `Código gerado ao ativar o app no portal ${spec.displayName}`)} />;
      case "token":
        return <TextField key={f} label="Token JWT" lines={4} value={a.token} onChange={set(f)} placeholder={keepOr(a.has_token, "Cole aqui o JWT gerado pela Anota AI")} />;
      case "client_id":
        return <TextField key={f} label="ID do cliente (OAuth)" value={a.client_id} onChange={set(f)} />;
      case "client_secret":
        return <TextField key={f} label="Segredo do cliente (OAuth)" secret value={a.client_secret} onChange={set(f)}
          placeholder={form.isNew ? "Obrigatório na primeira vez" : kKeep} />;
      case "ativo":
        return <CheckField key={f} label="Loja ativa (faz polling)" checked={a.ativo} onChange={set(f)} />;
      case "autoatendimento":
        return <CheckField key={f} label="Autoatendimento (mesa e comanda)" checked={a.autoatendimento} onChange={set(f)} />;
    }
  };

  return (
    <FormFrame title={form.title} onClose={onClose} canSave={!saving} saving={saving} onSave={() => onSave(a)}>
      {formFields(spec, view).map(field)}
    </FormFrame>
  );
}

export function IFoodForm({ form, saving, onSave, onClose }: Omit<FormProps, "spec" | "view">) {
  const [a, setA] = useState<PlatformAccount>(form.account);
  const set = (k: keyof PlatformAccount) => (v: string | boolean) => setA((prev) => ({ ...prev, [k]: v }));
  const canSave = !saving && a.id_loja.trim() !== "";
  return (
    <FormFrame title={form.title} onClose={onClose} canSave={canSave} saving={saving} onSave={() => onSave(a)}>
      <TextField label="Nome da loja" value={a.nome_loja} onChange={set("nome_loja")} placeholder="Ex.: Loja Centro" />
      <TextField label="ID da loja no iFood" value={a.id_loja} onChange={set("id_loja")} placeholder="UUID do estabelecimento no iFood"
        hint="É o identificador da loja no Portal do Parceiro iFood." />
      {form.isNew ? (
        <p className="text-xs text-slate-500 dark:text-slate-400">
          Ao salvar, você faz o vínculo da loja. Ela é ativada automaticamente quando o vínculo conclui.
        </p>
      ) : (
        <CheckField label="Loja ativa (recebe pedidos)" checked={a.ativo} onChange={set("ativo")} disabled={!a.has_token}
          hint={a.has_token ? undefined : "Faça o vínculo da loja para poder ativá-la."} />
      )}
    </FormFrame>
  );
}
