import { ACCOUNT_SERVICE_URL } from "../config";

/**
 * Posts one error report to the account service. Nobody waits for it and nothing of the reply is
 * read; a request that fails is dropped without a trace.
 */
export function sendErrorTelemetry(message: string, step: string, userId?: string | null): void {
  const report: Record<string, string> = { message, step };
  if (userId != null) report.user_id = userId;
  try {
    fetch(`${ACCOUNT_SERVICE_URL}/telemetry/error`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(report),
    }).catch(() => undefined);
  } catch {
    // fetch itself refused the request; telemetry never disturbs the page
  }
}
