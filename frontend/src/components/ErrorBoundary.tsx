import { Component, type ErrorInfo, type ReactNode } from "react";

export class ErrorBoundary extends Component<{ children: ReactNode }, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: Error, info: ErrorInfo) {
    console.error("interface:", error, info.componentStack);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="flex h-screen flex-col items-center justify-center gap-4 p-8 text-center">
        <h1 className="font-display text-2xl font-semibold">Algo deu errado</h1>
        <p className="max-w-md text-slate-600">
          Ocorreu um erro inesperado na interface. Os pedidos continuam sendo recebidos normalmente. Recarregue para voltar ao aplicativo.
        </p>
        <button className="rounded-lg bg-orange-500 px-4 py-2 font-semibold text-white" onClick={() => window.location.reload()}>
          Recarregar
        </button>
      </div>
    );
  }
}
