import type { ReactNode } from "react";

interface ViewFrameProps {
  title: string;
  /** Settings is laid out narrower than the other views. */
  narrow?: boolean;
  children?: ReactNode;
}

/** The column every view sits in: centred, padded, opened by its heading. */
export function ViewFrame({ title, narrow = false, children }: ViewFrameProps) {
  return (
    <div className={`mx-auto flex w-full flex-col gap-6 p-6 ${narrow ? "max-w-2xl" : "max-w-4xl"}`}>
      {/* Takes the focus when the view opens with none (see App). */}
      <h1 tabIndex={-1} className="text-xl font-semibold">
        {title}
      </h1>
      {children}
    </div>
  );
}
