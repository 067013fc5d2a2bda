// The new-order sound: one AudioContext for the page, the file decoded once, and a plain audio element
// when Web Audio cannot play. Whether the sound is wanted at all is the caller's (the sound setting).

export const kSoundPath = "/song/new-order.mp3";
export const kQuietGapMs = 7000;
export const kAutoplayBlockedText = "Para tocar o som no navegador, clique uma vez na tela para liberar o áudio.";

// Rule shared by the WebSocket announcement and the orders list: play only after a quiet gap.
export function quietEnough(lastAt: number | null, now: number): boolean {
  return lastAt === null || now - lastAt > kQuietGapMs;
}

type AudioCtor = typeof AudioContext;

function audioContextClass(): AudioCtor | null {
  const w = window as unknown as { AudioContext?: AudioCtor; webkitAudioContext?: AudioCtor };
  return w.AudioContext ?? w.webkitAudioContext ?? null;
}

export interface SoundOptions {
  // Shown when the browser refuses to play the fallback element.
  onBlocked: () => void;
}

export class NewOrderSound {
  private ctx: AudioContext | null = null;
  private buffer: AudioBuffer | null = null;
  private source: AudioBufferSourceNode | null = null;
  private element: HTMLAudioElement | null = null;
  private lastAt: number | null = null;

  constructor(private readonly opts: SoundOptions) {}

  // Creates the page's context once and resumes it; called from the first pointer or key press.
  unlock(): void {
    try {
      if (!this.ctx) {
        const Ctor = audioContextClass();
        if (!Ctor) return;
        this.ctx = new Ctor();
      }
      if (this.ctx.state === "suspended") void this.ctx.resume().catch(() => {});
    } catch {
      this.ctx = null;
    }
  }

  unlocked(): boolean {
    return this.ctx?.state === "running";
  }

  // Plays when more than 7 s passed since the last noted sound, and notes the time.
  playIfQuiet(now: number = Date.now()): boolean {
    if (!quietEnough(this.lastAt, now)) return false;
    this.lastAt = now;
    void this.play();
    return true;
  }

  async play(): Promise<void> {
    if (await this.playWebAudio()) return;
    this.playElement();
  }

  private async playWebAudio(): Promise<boolean> {
    try {
      if (!this.unlocked()) this.unlock();
      const ctx = this.ctx;
      if (!ctx || ctx.state !== "running") return false;
      if (!this.buffer) {
        const res = await fetch(kSoundPath);
        if (!res.ok) return false;
        this.buffer = await ctx.decodeAudioData(await res.arrayBuffer());
      }
      if (this.source) {
        try {
          this.source.stop();
        } catch {
          // already ended
        }
      }
      const src = ctx.createBufferSource();
      src.buffer = this.buffer;
      src.connect(ctx.destination);
      src.start();
      this.source = src;
      return true;
    } catch {
      return false;
    }
  }

  private playElement(): void {
    if (this.element) {
      this.element.pause();
      this.element.currentTime = 0;
    }
    const el = new Audio(kSoundPath);
    this.element = el;
    let started: Promise<void> | undefined;
    try {
      started = el.play();
    } catch {
      this.opts.onBlocked();
      return;
    }
    started?.catch(() => this.opts.onBlocked());
  }
}
