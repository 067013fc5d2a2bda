// One platform's panel: its view, warnings and stores (list, rows, switch, edit, removal, message box), the
// store form and, for iFood, the link.
import { useState } from "react";
import { Modal } from "../../components/Modal";
import { Switch } from "../../components/Header";
import { LinkIcon, PencilIcon, TrashIcon } from "../../components/icons";
import { fallBackToDefaultLogo, platformLogo } from "../../lib/names";
import { removeAccount, saveAccount, useAccounts, usePanelView, useReloadAfterChange } from "../data";
import {
  addStoreButton, appCredentialsWarning, databaseAvailable, detailLine, editableAccount, emptyAccount, ifoodSaveBody,
  listedBody, newAccountId, rowButtons, saveBody, stateChip, storeName, type ChipTone, type PanelSpec, type PanelView,
  type PlatformAccount,
} from "../panels";
import { AccountForm, IFoodForm, type FormState } from "./AccountForm";
import { IFoodLink } from "./IFoodLink";
import { iconButton, plainButton, primaryButton } from "./controls";

const kChipClass: Record<ChipTone, string> = {
  off: "bg-slate-200 text-slate-600 dark:bg-slate-700 dark:text-slate-300",
  ok: "bg-emerald-100 text-emerald-700 dark:bg-emerald-900/40 dark:text-emerald-300",
  error: "bg-red-100 text-red-700 dark:bg-red-900/40 dark:text-red-300",
  waiting: "bg-amber-100 text-amber-700 dark:bg-amber-900/40 dark:text-amber-300",
};

export function PlatformPanel({ spec }: { spec: PanelSpec }) {
  const view = usePanelView(spec.code);
  const ifood = spec.kind === "ifood";
  return (
    <div className="space-y-4">
      <header className="flex items-center gap-3">
        <img src={platformLogo(spec.code)} alt="" width={40} height={40} className="rounded-lg"
          onError={(e) => fallBackToDefaultLogo(e.currentTarget)} />
        <h2 className="font-display text-2xl font-semibold">{spec.displayName} <span className="text-slate-400">({spec.code})</span></h2>
      </header>
      {view.data === undefined ? (
        view.isError ? (
          <p role="alert" className="text-sm text-red-600">{view.error?.message || "Falha ao carregar"}</p>
        ) : (
          <p className="text-sm text-slate-500">{ifood ? "Carregando..." : "Carregando…"}</p>
        )
      ) : ifood && view.data.app_configured === false ? (
        <div role="alert" className="rounded-xl border border-amber-300 bg-amber-50 p-4 text-amber-900 dark:border-amber-700 dark:bg-amber-900/30 dark:text-amber-200">
          <p className="font-semibold">iFood não habilitado nesta versão</p>
          <p className="text-sm">Esta versão do Quintaro não veio com o iFood habilitado. Fale com o suporte da Kavrel para receber uma versão com o iFood.</p>
        </div>
      ) : (
        <>
          {appCredentialsWarning(spec, view.data) ? (
            <p role="alert" className="rounded-lg border border-amber-300 bg-amber-50 p-3 text-sm text-amber-900 dark:border-amber-700 dark:bg-amber-900/30 dark:text-amber-200">
              {appCredentialsWarning(spec, view.data)}
            </p>
          ) : null}
          <StoresPart spec={spec} view={view.data} />
        </>
      )}
    </div>
  );
}

const kErrorBox = "bg-red-50 text-red-700 dark:bg-red-900/30 dark:text-red-300";
const kSuccessBox = "bg-emerald-50 text-emerald-700 dark:bg-emerald-900/30 dark:text-emerald-300";

interface Message {
  text: string;
  error: boolean;
}

function StoresPart({ spec, view }: { spec: PanelSpec; view: PanelView }) {
  const ifood = spec.kind === "ifood";
  const [form, setForm] = useState<FormState | null>(null);
  const [formKey, setFormKey] = useState(0);
  const [link, setLink] = useState<PlatformAccount | null>(null);
  const [linkKey, setLinkKey] = useState(0);
  const [message, setMessageState] = useState<Message | null>(null);
  const [rowBusy, setRowBusy] = useState(false);
  const [saving, setSaving] = useState(false);
  const [confirm, setConfirm] = useState<PlatformAccount | null>(null);
  const accounts = useAccounts(spec.code, form === null && !rowBusy);
  const reload = useReloadAfterChange(spec.code);
  const list = accounts.data ?? [];
  const listed = accounts.data !== undefined;
  const busy = { listLoaded: listed, formOpen: form !== null, linkOpen: link !== null, rowBusy, databaseAvailable: databaseAvailable(view) };
  const setMessage = (text: string | null, error = false) => setMessageState(text === null ? null : { text, error });
  // A failed first load shows in the message box, with a way to load again, until something else does.
  const listFailed = !listed && accounts.isError;
  const add = addStoreButton(spec, busy);

  const openForm = (f: FormState) => {
    setLink(null);
    setMessage(null);
    setForm(f);
    setFormKey((k) => k + 1);
  };
  const openLink = (a: PlatformAccount) => {
    setForm(null);
    setMessage(null);
    setLink(a);
    setLinkKey((k) => k + 1);
  };

  const onAdd = () => openForm({ account: emptyAccount(spec.code, !ifood), isNew: true, title: "Nova loja" });
  const onEdit = (a: PlatformAccount) => openForm({ account: editableAccount(a), isNew: false, title: `Editar ${storeName(a)}` });

  const onSave = async (a: PlatformAccount) => {
    if (!form) return;
    const id = form.isNew ? newAccountId(a.nome_loja, list.map((x) => x.id_conta)) : a.id_conta;
    setSaving(true);
    try {
      await saveAccount(spec.code, id, ifood ? ifoodSaveBody(a) : saveBody(spec, view, a));
      setForm(null);
      reload();
      if (ifood && form.isNew) {
        openLink({ ...a, plataforma: spec.code, id_conta: id, nome_loja: a.nome_loja.trim(), id_loja: a.id_loja.trim() });
      } else {
        setMessage(ifood ? "Loja salva." : `Loja salva. ${spec.displayName} já está usando na próxima consulta.`);
      }
    } catch (err) {
      setMessage((err as Error).message || "Erro ao salvar", true);
    } finally {
      setSaving(false);
    }
  };

  const onToggle = async (a: PlatformAccount) => {
    setMessage(null);
    setRowBusy(true);
    try {
      await saveAccount(spec.code, a.id_conta, listedBody(a, ifood ? { ativo: !a.ativo } : { ativo: !a.ativo, client_secret: "" }));
      reload();
    } catch (err) {
      setMessage((err as Error).message || "Erro ao alternar", true);
    } finally {
      setRowBusy(false);
    }
  };

  const onRemove = async (a: PlatformAccount) => {
    setRowBusy(true);
    try {
      await removeAccount(spec.code, a.id_conta);
      setConfirm(null);
      if (link?.id_conta === a.id_conta) setLink(null);
      reload();
    } catch (err) {
      setConfirm(null);
      setMessage((err as Error).message || "Erro ao remover", true);
    } finally {
      setRowBusy(false);
    }
  };

  return (
    <section aria-label="Lojas" className="space-y-3">
      <div className="flex items-start justify-between gap-4">
        <div>
          <h3 className="font-display text-lg font-semibold">Lojas</h3>
          <p className="text-sm text-slate-500 dark:text-slate-400">
            {ifood ? "Cadastre cada loja iFood e autorize o acesso pelo portal." : "Cadastre cada loja desta plataforma com suas credenciais."}
          </p>
        </div>
        <button type="button" className={primaryButton} disabled={add.disabled} title={add.tooltip} onClick={onAdd}>
          Adicionar loja
        </button>
      </div>

      {!listed && accounts.isPending && !accounts.isError ? (
        <p className="text-sm text-slate-500">{ifood ? "Carregando lojas..." : "Carregando lojas…"}</p>
      ) : null}
      {listed && list.length === 0 && form === null ? (
        <p className="text-sm text-slate-500">
          {ifood
            ? "Nenhuma loja cadastrada. Clique em Adicionar loja para configurar a primeira."
            : "Nenhuma loja cadastrada. Clique em Adicionar loja para configurar a credencial."}
        </p>
      ) : null}

      {list.length > 0 ? (
        <ul className="divide-y divide-slate-200 rounded-xl border border-slate-200 bg-white dark:divide-slate-700 dark:border-slate-700 dark:bg-slate-800">
          {list.map((a) => {
            const name = storeName(a);
            const chip = stateChip(a, ifood);
            const b = rowButtons(spec, a, busy);
            return (
              <li key={a.id_conta} aria-label={name} className="flex items-center gap-3 px-4 py-3">
                <div className="min-w-0 flex-1">
                  <div className="flex items-center gap-2">
                    <span className="truncate font-medium">{name}</span>
                    <span className={`rounded-full px-2 py-0.5 text-xs font-semibold ${kChipClass[chip.tone]}`} title={chip.tooltip || undefined}>
                      {chip.text}
                    </span>
                  </div>
                  <div className="truncate text-xs text-slate-500 dark:text-slate-400">{detailLine(spec, view, a)}</div>
                </div>
                {b.link ? (
                  <button type="button" className={`${plainButton} flex items-center gap-1`} disabled={b.link.disabled}
                    title={b.link.tooltip} onClick={() => openLink(a)}>
                    <LinkIcon width={16} height={16} />
                    {a.has_token ? "Revincular" : "Vincular"}
                  </button>
                ) : null}
                <Switch checked={a.ativo} disabled={b.toggle.disabled} tooltip={b.toggle.tooltip} title={`Ativar/desativar ${name}`}
                  onChange={() => void onToggle(a)} />
                <button type="button" className={iconButton} aria-label="Editar loja" title="Editar loja" disabled={b.edit.disabled}
                  onClick={() => onEdit(a)}>
                  <PencilIcon width={18} height={18} />
                </button>
                <button type="button" className={iconButton} aria-label="Remover loja" title="Remover loja" disabled={b.remove.disabled}
                  onClick={() => {
                    setMessage(null);
                    setConfirm(a);
                  }}>
                  <TrashIcon width={18} height={18} />
                </button>
              </li>
            );
          })}
        </ul>
      ) : null}

      {form ? (
        ifood ? (
          <IFoodForm key={formKey} form={form} saving={saving} onSave={(a) => void onSave(a)} onClose={() => setForm(null)} />
        ) : (
          <AccountForm key={formKey} spec={spec} view={view} form={form} saving={saving} onSave={(a) => void onSave(a)} onClose={() => setForm(null)} />
        )
      ) : null}
      {link ? (
        <IFoodLink key={linkKey} store={link} listed={list} disabled={!busy.databaseAvailable} onMessage={setMessage}
          onLinked={() => {
            setLink(null);
            reload();
          }}
          onClose={() => setLink(null)} />
      ) : null}

      {message ? (
        <p role={message.error ? "alert" : "status"} className={`rounded-lg px-3 py-2 text-sm ${message.error ? kErrorBox : kSuccessBox}`}>
          {message.text}
        </p>
      ) : listFailed ? (
        <div role="alert" className={`flex items-center gap-3 rounded-lg px-3 py-2 text-sm ${kErrorBox}`}>
          <div className="flex-1">
            <p>{accounts.error?.message || "Falha ao listar lojas"}</p>
            <p className="text-xs">Sem a lista de lojas, não é possível adicionar uma loja.</p>
          </div>
          <button type="button" className={`${plainButton} border border-red-300 dark:border-red-800`} disabled={accounts.isFetching}
            onClick={() => void accounts.refetch()}>
            Tentar novamente
          </button>
        </div>
      ) : null}

      {confirm ? (
        <Modal title="Remover loja" onEscape={() => !rowBusy && setConfirm(null)} onBackdrop={() => !rowBusy && setConfirm(null)}>
          <p className="mb-6 text-slate-600 dark:text-slate-300">
            {ifood
              ? `Remover a loja "${storeName(confirm)}"? Ela para de receber pedidos imediatamente.`
              : `Remover a loja "${storeName(confirm)}"? O worker dela para imediatamente.`}
          </p>
          <div className="flex justify-end gap-3">
            <button type="button" className={plainButton} disabled={rowBusy} onClick={() => setConfirm(null)}>Cancelar</button>
            <button type="button" aria-busy={rowBusy} disabled={rowBusy}
              className="rounded-lg bg-red-600 px-4 py-2 font-semibold text-white hover:bg-red-700 disabled:opacity-60"
              onClick={() => void onRemove(confirm)}>
              Remover
            </button>
          </div>
        </Modal>
      ) : null}
    </section>
  );
}
