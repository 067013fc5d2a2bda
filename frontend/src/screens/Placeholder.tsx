// A screen slot whose screen is not built yet shows its title.
export function Placeholder({ title }: { title: string }) {
  return (
    <section className="flex h-full items-center justify-center" aria-label={title}>
      <h1 className="font-display text-3xl font-semibold text-slate-400">{title}</h1>
    </section>
  );
}
