// Build settings of the page: the publishing service's origin and the maker's
// addresses. This module has no browser dependencies so that the build
// configuration can read it too (it fills the addresses into index.html).

declare const __PARLEVO_SERVICE_ORIGIN__: string | undefined;

// The origin the app is built against when PARLEVO_SERVICE_ORIGIN is not set.
export const defaultServiceOrigin = 'https://parlevo.ondacast.com';

// Scheme, host and port of the publishing service, without a trailing "/".
// The build replaces the identifier below with the value of the environment
// variable PARLEVO_SERVICE_ORIGIN at build time.
export const serviceOrigin: string = normalizeOrigin(
  typeof __PARLEVO_SERVICE_ORIGIN__ === 'string' ? __PARLEVO_SERVICE_ORIGIN__ : defaultServiceOrigin,
);

export const publishPath = '/api/transcriptions';

const makerSite = 'https://ondacast.com';
const productSite = 'https://parlevo.ondacast.com';

// Addresses shown on the page. Every one is opened in the system's browser.
export const siteLinks = {
  // The maker's home page, with the referral keys of links from this app.
  makerHome: `${makerSite}/?utm_source=parlevo-app&utm_medium=referral`,
  // The maker's address as shown in the desktop header.
  makerAddressText: 'ondacast.com',
  credits: `${productSite}/credits/`,
  privacy: `${makerSite}/privacy`,
  terms: `${makerSite}/terms`,
  // The podcast namespace's description of the transcript tag.
  transcriptTagSpec:
    'https://github.com/Podcastindex-org/podcast-namespace/blob/main/docs/1.0.md#transcript',
} as const;

export function normalizeOrigin(origin: string): string {
  return origin.trim().replace(/\/+$/, '');
}
