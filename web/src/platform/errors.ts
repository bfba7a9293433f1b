/**
 * How a caller shows a rejection. Commands reject with plain texts; Error objects are failures the
 * page raised itself.
 */
export interface ErrorTextOptions {
  /** Put before an Error's message. */
  errorPrefix?: string;
  /** Shown instead of anything that is not an Error, a command's plain text included. */
  fallback?: string;
}

/**
 * The text of a rejection: an Error's message (after `errorPrefix`), then `fallback` if given,
 * else a text as it is, an object's string `message`, anything else in its text form.
 */
export function errorText(reason: unknown, options: ErrorTextOptions = {}): string {
  if (reason instanceof Error) return (options.errorPrefix ?? "") + reason.message;
  if (options.fallback !== undefined) return options.fallback;
  if (typeof reason === "string") return reason;
  if (
    typeof reason === "object" &&
    reason !== null &&
    "message" in reason &&
    typeof reason.message === "string"
  ) {
    return reason.message;
  }
  return String(reason);
}
