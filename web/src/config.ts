// Build settings shared with the native build, which passes the same values it compiles in.

function setting(value: string | undefined, fallback: string): string {
  const trimmed = value?.trim();
  return trimmed ? trimmed : fallback;
}

function origin(value: string | undefined, fallback: string): string {
  return setting(value, fallback).replace(/\/+$/, "");
}

/** Base address of the account service, without a trailing slash. */
export const ACCOUNT_SERVICE_URL = origin(
  import.meta.env.VITE_ACCOUNT_SERVICE_URL,
  "https://api.trevane.invalid",
);

/** Origin of the maker's web site (terms, privacy and support pages). */
export const WEBSITE_URL = origin(import.meta.env.VITE_WEBSITE_URL, "https://trevane.invalid");

/** Address that feedback mail goes to. */
export const SUPPORT_EMAIL = setting(import.meta.env.VITE_SUPPORT_EMAIL, "support@trevane.invalid");

/** The application's version, as the updater reports it: "1.0.2". */
export const APP_VERSION = __APP_VERSION__;
