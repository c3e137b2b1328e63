// Where analytics events go. Both values are build settings, empty by
// default: with no host, nothing is sent anywhere.
//   VITE_KESTRIX_ANALYTICS_HOST     base address of the analytics service
//   VITE_KESTRIX_ANALYTICS_SITE_ID  the site identifier the service knows us by
export interface AnalyticsTarget {
  host: string;
  siteId: string;
}

export function analyticsTargetFromBuild(): AnalyticsTarget {
  const env = import.meta.env as Record<string, string | undefined>;
  return {
    host: (env.VITE_KESTRIX_ANALYTICS_HOST ?? '').trim().replace(/\/+$/, ''),
    siteId: (env.VITE_KESTRIX_ANALYTICS_SITE_ID ?? '').trim(),
  };
}
