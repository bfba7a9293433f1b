import { useEffect, useLayoutEffect, useRef, useState, type ComponentType } from "react";
import { NavRail } from "./components/NavRail";
import { StartupGate, type SetupState } from "./components/StartupGate";
import { subscribeDeepLinks } from "./deepLinks";
import { focusIsLost } from "./lib/focus";
import * as api from "./platform/backendApi";
import { errorText } from "./platform/errors";
import { accountStore } from "./stores/accountStore";
import { historyStore } from "./stores/historyStore";
import { navigationStore, type View } from "./stores/navigationStore";
import { CreditsView } from "./views/CreditsView";
import { GenerateView } from "./views/GenerateView";
import { HistoryView } from "./views/HistoryView";
import { SettingsView } from "./views/SettingsView";

const views: Record<View, ComponentType> = {
  generate: GenerateView,
  history: HistoryView,
  credits: CreditsView,
  settings: SettingsView,
};

/** Runs once per page even when strict mode mounts the component twice. */
function useOnce(action: () => void): void {
  const done = useRef(false);
  useEffect(() => {
    if (done.current) return;
    done.current = true;
    action();
  }, []);
}

export function App() {
  const [setupState, setSetupState] = useState<SetupState>("checking");
  const [setupError, setSetupError] = useState<string | null>(null);
  const view = navigationStore((s) => s.view);
  const main = useRef<HTMLElement>(null);

  // The views share one scrolling area; each view opens at its top, not where the last one was.
  useLayoutEffect(() => {
    if (main.current) main.current.scrollTop = 0;
  }, [view]);

  // A switch made from inside the old view (Get Started, an error's link) takes the focused
  // control away with it: the new view's heading gets the focus rather than the page's body.
  useEffect(() => {
    if (focusIsLost()) main.current?.querySelector<HTMLElement>("h1")?.focus();
  }, [view]);

  const fail = (reason: unknown) => {
    setSetupError(errorText(reason));
    setSetupState("error");
  };

  const install = () => {
    setSetupState("installing");
    setSetupError(null);
    api.installFfmpeg().then(() => setSetupState("ready"), fail);
  };

  useOnce(() => {
    api.checkFfmpegStatus().then((status) => {
      if (status === "ready") setSetupState("ready");
      else install();
    }, fail);
  });

  useOnce(() => {
    void accountStore.getState().loadSettings();
    void historyStore.getState().loadEntries();
  });

  useEffect(() => {
    let ended = false;
    let unlisten: (() => void) | null = null;
    subscribeDeepLinks().then(
      (stop) => {
        if (ended) stop();
        else unlisten = stop;
      },
      () => undefined,
    );
    return () => {
      ended = true;
      unlisten?.();
    };
  }, []);

  if (setupState !== "ready") {
    return <StartupGate state={setupState} error={setupError} onRetry={install} />;
  }

  const CurrentView = views[view];
  return (
    <div className="flex h-screen overflow-hidden bg-bg text-text">
      <NavRail />
      <main ref={main} className="min-w-0 flex-1 overflow-y-auto">
        <CurrentView />
      </main>
    </div>
  );
}
