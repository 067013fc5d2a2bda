// The operator switches the header and the settings screen share: automatic acceptance, the new-order sound
// (with its player) and the theme. Each switch shows a change at once and takes it back if the PUT fails.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { toast } from "sonner";
import { apiJSON, jsonBody } from "../lib/api";
import { queryKeys } from "../lib/queryKeys";
import { NewOrderSound, kAutoplayBlockedText } from "../lib/sound";
import { kLegacySoundKey, kThemeKey, legacySoundValue, readStorage, removeStorage, themeFrom, writeStorage, type Theme } from "../lib/storage";
import { useConnection } from "./ConnectionMonitor";

interface SwitchAnswer {
  enabled: boolean;
}

const kSwitchRefetchMs = 30_000;

async function getSwitch(path: string): Promise<SwitchAnswer> {
  const v = await apiJSON<unknown>(path);
  if (!v || typeof v !== "object" || typeof (v as SwitchAnswer).enabled !== "boolean") throw new Error("resposta inválida");
  return { enabled: (v as SwitchAnswer).enabled };
}

async function putSwitch(path: string, enabled: boolean): Promise<void> {
  await apiJSON<unknown>(path, jsonBody("PUT", { enabled }));
}

export interface SwitchState {
  // what the page acts on: the answer, or the fallback until one came
  enabled: boolean;
  // what the switch shows: the answer, or null (no state) until one came
  shown: boolean | null;
  toggle: () => void;
  set: (v: boolean) => void;
}

function useSwitch(key: readonly string[], path: string, fallback: boolean, fetcher: () => Promise<SwitchAnswer>): SwitchState {
  const { state } = useConnection();
  const qc = useQueryClient();
  const q = useQuery({
    queryKey: key,
    queryFn: fetcher,
    enabled: state.phase === "ready",
    refetchInterval: kSwitchRefetchMs,
  });
  const enabled = q.data?.enabled ?? fallback;
  const m = useMutation({
    mutationFn: (v: boolean) => putSwitch(path, v),
    onMutate: async (v: boolean) => {
      await qc.cancelQueries({ queryKey: key });
      const previous = qc.getQueryData<SwitchAnswer>(key) ?? { enabled: fallback };
      qc.setQueryData<SwitchAnswer>(key, { enabled: v });
      return { previous };
    },
    onError: (_err, _v, ctx) => {
      if (ctx) qc.setQueryData<SwitchAnswer>(key, ctx.previous);
    },
    onSuccess: () => qc.invalidateQueries({ queryKey: key }),
  });
  const set = useCallback((v: boolean) => m.mutate(v), [m]);
  return { enabled, shown: q.data?.enabled ?? null, set, toggle: () => set(!enabled) };
}

const autoAcceptPath = "/v1/settings/auto-accept";
const alarmSoundPath = "/v1/settings/alarm-sound";

export function useAutoAccept(): SwitchState {
  return useSwitch(queryKeys.autoAccept, autoAcceptPath, false, () => getSwitch(autoAcceptPath));
}

// The legacy local switch, when present, decides once instead of the GET and goes after the PUT succeeded.
async function fetchAlarmSound(): Promise<SwitchAnswer> {
  const legacy = legacySoundValue(readStorage(kLegacySoundKey));
  if (legacy === null) return getSwitch(alarmSoundPath);
  await putSwitch(alarmSoundPath, legacy);
  removeStorage(kLegacySoundKey);
  return { enabled: legacy };
}

interface SoundValue extends SwitchState {
  // Plays now (the repetition of pending orders), when the setting is on.
  play: () => void;
  // Plays when the setting is on and more than 7 s passed since the last noted sound; notes the time.
  playIfQuiet: () => boolean;
}

interface ThemeValue {
  theme: Theme;
  toggle: () => void;
  set: (t: Theme) => void;
}

const SoundContext = createContext<SoundValue | null>(null);
const ThemeContext = createContext<ThemeValue | null>(null);

export function useSound(): SoundValue {
  const v = useContext(SoundContext);
  if (!v) throw new Error("useSound outside SettingsProvider");
  return v;
}

export function useTheme(): ThemeValue {
  const v = useContext(ThemeContext);
  if (!v) throw new Error("useTheme outside SettingsProvider");
  return v;
}

function applyTheme(t: Theme) {
  document.documentElement.classList.toggle("dark", t === "dark");
}

export function SettingsProvider({ children }: { children: ReactNode }) {
  const sound = useSwitch(queryKeys.alarmSound, alarmSoundPath, true, fetchAlarmSound);
  const player = useRef<NewOrderSound | null>(null);
  if (player.current === null) {
    player.current = new NewOrderSound({ onBlocked: () => toast(kAutoplayBlockedText, { duration: 6000 }) });
  }
  const on = useRef(sound.enabled);
  on.current = sound.enabled;

  // The first pointer or key press while the sound is on creates and resumes the page's audio context.
  useEffect(() => {
    if (!sound.enabled) return;
    const p = player.current!;
    const unlock = () => {
      // The switch may have gone off in the render this press follows, before this effect's cleanup ran.
      if (!on.current) return;
      window.removeEventListener("pointerdown", unlock, true);
      window.removeEventListener("keydown", unlock, true);
      p.unlock();
    };
    window.addEventListener("pointerdown", unlock, true);
    window.addEventListener("keydown", unlock, true);
    return () => {
      window.removeEventListener("pointerdown", unlock, true);
      window.removeEventListener("keydown", unlock, true);
    };
  }, [sound.enabled]);

  const soundValue = useMemo<SoundValue>(
    () => ({
      ...sound,
      play: () => {
        if (on.current) void player.current!.play();
      },
      playIfQuiet: () => on.current && player.current!.playIfQuiet(),
    }),
    [sound],
  );

  const [theme, setTheme] = useState<Theme>(() => themeFrom(readStorage(kThemeKey)));
  const themeValue = useMemo<ThemeValue>(() => {
    const set = (t: Theme) => {
      applyTheme(t);
      writeStorage(kThemeKey, t);
      setTheme(t);
    };
    return { theme, set, toggle: () => set(theme === "dark" ? "light" : "dark") };
  }, [theme]);

  return (
    <ThemeContext.Provider value={themeValue}>
      <SoundContext.Provider value={soundValue}>{children}</SoundContext.Provider>
    </ThemeContext.Provider>
  );
}
