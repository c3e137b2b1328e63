// Addresses the interface opens in the system browser.
export const PRODUCT_WEBSITE = 'https://kestrix.app';
export const DOCUMENTATION_URL = `${PRODUCT_WEBSITE}/docs`;
export const DOWNLOAD_URL = `${PRODUCT_WEBSITE}/download`;
export const CHANGELOG_URL = `${PRODUCT_WEBSITE}/changelog`;
export const ISSUES_URL = 'https://github.com/morvec/kestrix/issues';
export const X_ACCOUNT_URL = 'https://x.com/morvec';
