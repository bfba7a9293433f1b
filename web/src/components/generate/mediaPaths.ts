// What counts as a clip, judged by the file name's extension, case-blind.

export const imageExtensions = ["jpg", "jpeg", "png", "bmp", "tiff", "tif", "webp"];
export const videoExtensions = ["mp4", "mov", "avi", "mkv", "webm"];
export const mediaExtensions = [...imageExtensions, ...videoExtensions];

/** The text after the last ".", lower-cased; a path without "." gives itself, which matches nothing. */
export function fileExtension(path: string): string {
  return path.slice(path.lastIndexOf(".") + 1).toLowerCase();
}

export const isImagePath = (path: string) => imageExtensions.includes(fileExtension(path));

export const isMediaPath = (path: string) => mediaExtensions.includes(fileExtension(path));

/** The text after the last "/" or "\". */
export function fileNameOf(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}

/** Why a file whose path is not text (a name from a Latin-1 folder, say) was not taken. */
export function unusablePathMessage(shownPath: string): string {
  return (
    `Can't use “${fileNameOf(shownPath)}”: its name, or the name of a folder it's in, has ` +
    "characters Trevane can't read. Rename the file or folder and try again."
  );
}
