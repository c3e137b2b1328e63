// What the sidebar's update banner and the about page both show about the
// update found: whether this copy can install it itself or the user downloads
// it, and why the latest install failed. Written by the update service.
import { useSyncExternalStore } from 'react';
import { DOWNLOAD_URL } from './links';

export interface UpdateOffer {
  version: string;
  /** False where the program may not replace its own executable. */
  selfInstall: boolean;
  /** Where the user downloads the release (the site's download page when the manifest names no package). */
  downloadUrl: string;
}

export interface UpdateStatus {
  offer: UpdateOffer | null;
  /** The reason the latest install failed; null once a new install starts. */
  installError: string | null;
  /** An install is downloading or installing; Cancel ends it. */
  installing: boolean;
}

let status: UpdateStatus = { offer: null, installError: null, installing: false };
const listeners = new Set<() => void>();

function set(next: Partial<UpdateStatus>): void {
  status = { ...status, ...next };
  listeners.forEach((l) => l());
}

export function setUpdateOffer(offer: { version: string; selfInstall: boolean; downloadUrl: string | null }): void {
  set({ offer: { ...offer, downloadUrl: offer.downloadUrl ?? DOWNLOAD_URL } });
}

export function setInstallError(reason: string | null): void {
  set({ installError: reason });
}

export function setInstalling(installing: boolean): void {
  set({ installing });
}

export function getUpdateStatus(): UpdateStatus {
  return status;
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useUpdateStatus(): UpdateStatus {
  return useSyncExternalStore(subscribe, getUpdateStatus);
}

export function resetUpdateStatusForTests(): void {
  status = { offer: null, installError: null, installing: false };
}
