import wordmarkUrl from "../assets/trevane-logo.svg";

interface WordmarkProps {
  /** Height in pixels; the width follows the artwork. */
  height: number;
  className?: string;
}

export function Wordmark({ height, className = "" }: WordmarkProps) {
  return (
    <img
      src={wordmarkUrl}
      alt="Trevane"
      className={`wordmark ${className}`}
      style={{ height }}
      draggable={false}
    />
  );
}
