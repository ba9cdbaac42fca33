// Types of the page-side client of the Orbelin plugin (orbelin.js).

/** The native-messaging host's name, as registered by orbelin-register. */
export const HOST_NAME: 'com.orbelin.plugin';

/** Bytes in one output report at most, the report number (first byte) included. */
export const MAX_REPORT_BYTES: 64;

/** A reader the host can open; ids are numbers here. */
export interface SupportedReader {
  readonly vendorId: number;
  readonly productId: number;
  readonly name: 'Augusta' | 'VP3350 (SRED)' | 'VP3350 (Non-SRED)';
}

/** The readers the host can open; the other devices of getDevices() are listed only. */
export const SUPPORTED_READERS: readonly SupportedReader[];

/** One HID device as the host lists it. The ids are decimal text, e.g. "2765". */
export interface Device {
  manufacturerName: string;
  productName: string;
  vendorId: string;
  productId: string;
}

/** The host's version, e.g. { version: "10.0.2.0", ..., platform: "linux" }. */
export interface Version {
  version: string;
  major: number;
  minor: number;
  patch: number;
  build: number;
  /** "macos", "linux" */
  platform: string;
}

/** The reply to open(): the reader that was opened, ids as decimal text. */
export interface OpenResult {
  success: string;
  vendorId: string;
  productId: string;
}

/** The reply to write(). */
export interface WriteResult {
  success: 'Sent';
}

/**
 * Why a call was refused or failed, in `error.code`:
 * - "unavailable": no native messaging here (thrown by connect()).
 * - "invalid-bytes": write() was given something that is not one report; nothing was sent.
 * - "host-error": open() or write() failed in the host; the message is the host's text
 *   ("Unable to open device", "Unable to write", ...).
 * - "no-reply": the host passed over a write (no reader open), or did not answer it in time.
 * - "timeout": no reply to another call within `timeoutMs`.
 * - "stopped": exit() was called; the host answers nothing more.
 * - "disconnected": the port is closed; the message is the browser's text, when it gave one.
 */
export type OrbelinErrorCode =
  | 'unavailable'
  | 'invalid-bytes'
  | 'host-error'
  | 'no-reply'
  | 'timeout'
  | 'stopped'
  | 'disconnected';

export interface OrbelinError extends Error {
  code: OrbelinErrorCode;
}

/** Sent for every input report the open reader gives. */
export interface ReceiveEvent extends Event {
  readonly type: 'receive';
  readonly bytes: Uint8Array;
}

/**
 * Sent once when the port closes. `error` is the browser's text ("Native host has exited." in
 * the Chromium family; Firefox gives none for a host that exits, and the client then says
 * "The host disconnected."), or null when the page itself disconnected.
 */
export interface DisconnectEvent extends Event {
  readonly type: 'disconnect';
  readonly error: string | null;
}

export interface OrbelinEventMap {
  receive: ReceiveEvent;
  disconnect: DisconnectEvent;
}

/** The part of chrome.runtime or browser.runtime that the client uses. */
export interface NativeRuntime {
  connectNative(application: string): NativePort;
  readonly lastError?: { message?: string } | undefined;
}

export interface NativePort {
  postMessage(message: unknown): void;
  disconnect(): void;
  onMessage: { addListener(listener: (message: unknown) => void): void };
  onDisconnect: { addListener(listener: (port: NativePort) => void): void };
  /** Firefox's reason for a disconnect; null or absent elsewhere. */
  readonly error?: { message?: string } | null;
}

export interface ConnectOptions {
  /** How long a call waits for its reply, in milliseconds (default 3000). */
  timeoutMs?: number;
  /** The extension runtime; browser.runtime or chrome.runtime by default. */
  runtime?: NativeRuntime;
}

export interface OrbelinPlugin {
  /** False once the port has closed, by the browser or by disconnect(). */
  readonly connected: boolean;
  getVersion(): Promise<Version>;
  /** Every HID device; an empty list when there is none. */
  getDevices(): Promise<Device[]>;
  /** Opens the first supported reader attached. Rejects with "host-error" when none opens. */
  open(): Promise<OpenResult>;
  /** Writes one output report: at most 64 bytes 0..255, the first the report number. */
  write(bytes: ArrayLike<number> & (number[] | Uint8Array)): Promise<WriteResult>;
  /** Stops the host's worker; it answers nothing after this. */
  exit(): Promise<void>;
  /** Closes the port; the browser then ends the host. */
  disconnect(): void;
  addEventListener<K extends keyof OrbelinEventMap>(
    type: K,
    listener: (event: OrbelinEventMap[K]) => void,
    options?: boolean | AddEventListenerOptions,
  ): void;
  removeEventListener<K extends keyof OrbelinEventMap>(
    type: K,
    listener: (event: OrbelinEventMap[K]) => void,
    options?: boolean | EventListenerOptions,
  ): void;
}

/** Connects to the host; the browser starts it. Throws an OrbelinError "unavailable". */
export function connect(options?: ConnectOptions): OrbelinPlugin;

/** The supported reader that a getDevices() entry is, or null. */
export function supportedReader(device: Pick<Device, 'vendorId' | 'productId'>): SupportedReader | null;

/** Why `bytes` cannot be one output report, or null when it can. */
export function reportProblem(bytes: unknown): string | null;
