/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_ACCOUNT_SERVICE_URL?: string;
  readonly VITE_WEBSITE_URL?: string;
  readonly VITE_SUPPORT_EMAIL?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}

/** The application's version from config/app.json, put in by the build. */
declare const __APP_VERSION__: string;
