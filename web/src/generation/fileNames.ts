// Where a run writes its files. Paths are joined with "/" whatever separators the clip path
// uses; the back end accepts both.

/** UTC time stamp of minute resolution: 2025-03-14T09:26:53.589Z gives 2025-03-14T0926. */
export function folderStamp(now: Date): string {
  return now.toISOString().replace(/[:.]/g, "").slice(0, 15);
}

/** The text before the last "/" or "\" of a path; empty when it has neither. */
export function folderOf(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut < 0 ? "" : path.slice(0, cut);
}

/** The run's output folder, made beside clip A. */
export function outputFolderFor(clipA: string, now: Date): string {
  return `${folderOf(clipA)}/gen_transition_${folderStamp(now)}`;
}

/**
 * The folder itself when no earlier run used it, else the first of "_2", "_3", … that is free.
 * The stamp has minute resolution, so two runs within a minute from one folder would otherwise
 * write over each other's files.
 */
export function unusedFolder(folder: string, used: ReadonlySet<string>): string {
  if (!used.has(folder)) return folder;
  let n = 2;
  while (used.has(`${folder}_${n}`)) n += 1;
  return `${folder}_${n}`;
}

/** The model identifier with its first "-" made "_": cinematic-pro gives cinematic_pro. */
const modelPart = (model: string) => model.replace("-", "_");

export function videoFileName(model: string): string {
  return `transition_${modelPart(model)}.mp4`;
}

export function upscaledFileName(model: string, upscaler: string): string {
  return `transition_${modelPart(model)}_upscaled_${upscaler}.mp4`;
}

export const joinPath = (folder: string, name: string) => `${folder}/${name}`;
