// Build settings the bundler writes into the code.
declare const __SERVICE_BASE_URL__: string;
declare const __APP_VERSION__: string;
