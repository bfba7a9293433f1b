// The logo mark travels inside the script, so the rail never waits for an image request.
const svg =
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 211.81 205.03" width="211.81" height="205.03"><rect width="211.81" height="205.03" rx="48" fill="#6366f1"/><rect x="47" y="65" width="70" height="75" rx="12" fill="none" stroke="#fff" stroke-opacity=".55" stroke-width="12"/><rect x="95" y="58" width="72" height="89" rx="14" fill="#fff"/><path d="M121 84.5v36l28-18z" fill="#6366f1" stroke="#6366f1" stroke-width="6" stroke-linejoin="round"/></svg>';

export const logoMarkUrl = `data:image/svg+xml,${encodeURIComponent(svg)}`;
