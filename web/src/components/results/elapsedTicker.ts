import { useEffect, useState } from "react";

/** Whole seconds since `startTime`, updated every second while active; 0 otherwise. */
export function useElapsedTicker(startTime: number | null, active: boolean): number {
  const [seconds, setSeconds] = useState(0);

  useEffect(() => {
    if (!active || startTime === null) {
      setSeconds(0);
      return;
    }
    const tick = () => setSeconds(Math.max(0, Math.floor((Date.now() - startTime) / 1000)));
    tick();
    const timer = setInterval(tick, 1000);
    return () => clearInterval(timer);
  }, [startTime, active]);

  return seconds;
}

/** 2m 5s, 59s, 1m 0s. */
export function formatElapsed(seconds: number): string {
  const minutes = Math.floor(seconds / 60);
  return minutes > 0 ? `${minutes}m ${seconds % 60}s` : `${seconds}s`;
}
