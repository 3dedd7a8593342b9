// Type declarations of the Gangway client (gangway.js) and its five plugins.

// ---------------------------------------------------------------------------
// Shared

/**
 * The codes the bridge and this library give any call: a plugin or method
 * that does not exist or is not available here, a connection lost with the
 * call on it (or a closed client), a call cancelled through its signal.
 */
export type BridgeErrorCode = 'UNIMPLEMENTED' | 'UNAVAILABLE' | 'CANCELED';

/** A rejection: `message` and `code` exactly as the native side gave them. `Code`: the plugin's own codes. */
export declare class GangwayError<Code extends string = string> extends Error {
  constructor(message: string, code?: string, data?: Record<string, unknown>);
  readonly name: 'GangwayError';
  /** Absent when the rejection has none. */
  readonly code?: Code | BridgeErrorCode;
  readonly data?: Record<string, unknown>;
}

/**
 * The promise of a call: it rejects with a GangwayError whose code is one
 * of `Code` or a BridgeErrorCode (or none).
 */
export interface PluginCall<T, Code extends string = never> extends Promise<T> {
  then<R1 = T, R2 = never>(
    onfulfilled?: ((value: T) => R1 | PromiseLike<R1>) | null,
    onrejected?: ((reason: GangwayError<Code>) => R2 | PromiseLike<R2>) | null,
  ): Promise<R1 | R2>;
  catch<R = never>(onrejected?: ((reason: GangwayError<Code>) => R | PromiseLike<R>) | null): Promise<T | R>;
}

/** Accepted by every call. */
export interface CallOptions {
  /** Aborting it cancels the call: dropped when not sent yet, otherwise cancelled at the host ("cancel"). */
  signal?: AbortSignal;
}

export interface PluginListenerHandle {
  /** Removes the listener; calling it again does nothing. */
  remove(): Promise<void>;
}

/** The handle of a "callback" call. */
export interface CallHandle {
  id: number;
  /** Cancels the call, as its signal would; harmless once it has ended. */
  cancel(): void;
}

/** Called once per answer; `error` set on a rejection, which ends the call. */
export type CallCallback<T, Code extends string = never> = (data: T | undefined, error: GangwayError<Code> | undefined) => void;

export interface ReadyPlugin {
  name: string;
  id: string;
  methods: { name: string; rtype: 'promise' | 'callback' }[];
}

export interface Plugin {
  addListener(eventName: string, listener: (data: any) => void): Promise<PluginListenerHandle>;
  removeAllListeners(): Promise<void>;
}

// ---------------------------------------------------------------------------
// App

export interface AppInfo {
  name: string;
  id: string;
  build: string;
  version: string;
}
export interface AppState {
  isActive: boolean;
}
export interface AppLanguage {
  value: string | null;
}
export interface AppLaunchUrl {
  url: string;
}
/** All three values are strings; a missing option is "". */
export interface URLOpenListenerEvent {
  url: string;
  iosSourceApplication: string;
  iosOpenInPlace: string;
}
export type AppEventName = 'appStateChange' | 'pause' | 'resume' | 'appUrlOpen';

/** The App plugin's rejections carry no code of their own. */
export type AppErrorCode = never;

export interface AppPlugin extends Plugin {
  getInfo(options?: CallOptions): PluginCall<AppInfo, AppErrorCode>;
  getAppLanguage(options?: CallOptions): PluginCall<AppLanguage, AppErrorCode>;
  /** `undefined` until the application has been opened with a URL. */
  getLaunchUrl(options?: CallOptions): PluginCall<AppLaunchUrl | undefined, AppErrorCode>;
  getState(options?: CallOptions): PluginCall<AppState, AppErrorCode>;
  /** Not available: rejects with code "UNIMPLEMENTED". */
  exitApp(options?: CallOptions): PluginCall<never, AppErrorCode>;
  /** Not available: rejects with code "UNIMPLEMENTED". */
  minimizeApp(options?: CallOptions): PluginCall<never, AppErrorCode>;
  /** Not available: rejects with code "UNIMPLEMENTED". */
  toggleBackButtonHandler(options?: { enabled?: boolean } & CallOptions): PluginCall<never, AppErrorCode>;
  addListener(eventName: 'appStateChange', listener: (state: AppState) => void): Promise<PluginListenerHandle>;
  addListener(eventName: 'pause' | 'resume', listener: () => void): Promise<PluginListenerHandle>;
  /** A URL opened before the first listener registered is delivered to it. */
  addListener(eventName: 'appUrlOpen', listener: (event: URLOpenListenerEvent) => void): Promise<PluginListenerHandle>;
}

// ---------------------------------------------------------------------------
// Filesystem

/** Unknown names mean DOCUMENTS; an absent or empty directory makes `path` a full path or file URL. */
export type Directory =
  | 'DOCUMENTS'
  | 'DATA'
  | 'LIBRARY'
  | 'LIBRARY_NO_CLOUD'
  | 'CACHE'
  | 'TEMPORARY'
  | 'EXTERNAL'
  | 'EXTERNAL_CACHE'
  | 'EXTERNAL_STORAGE';

/** Without an encoding, contents travel as Base64 text. Unknown names mean utf8. */
export type Encoding = 'utf8' | 'ascii' | 'utf16';

/** "KD-PLUG-FILE-" and four digits. */
export type FilesystemErrorCode =
  | 'KD-PLUG-FILE-0004' // the plugin has no file service
  | 'KD-PLUG-FILE-0005' // a required option is missing or malformed
  | 'KD-PLUG-FILE-0006' // a path cannot be resolved inside its directory
  | 'KD-PLUG-FILE-0008' // the item does not exist
  | 'KD-PLUG-FILE-0010' // the directory exists already
  | 'KD-PLUG-FILE-0011' // the parent directory is missing
  | 'KD-PLUG-FILE-0012' // a non-empty directory without recursive
  | 'KD-PLUG-FILE-0013'; // any other failure of the operation
/** downloadFile's own codes: the transfer failed, or the request could not be made ("HttpRequest"). */
export type DownloadErrorCode = 'DOWNLOAD' | 'HttpRequest';
/** The directories downloadFile honours (exact names). */
export type DownloadDirectory = 'DOCUMENTS' | 'CACHE' | 'LIBRARY';

export interface PathOptions extends CallOptions {
  path: string;
  directory?: Directory;
}
export interface ReadFileOptions extends PathOptions {
  encoding?: Encoding;
  /** Bytes to skip; below 1 reads from the start. */
  offset?: number;
  /** Bytes to read; below 1 reads to the end. */
  length?: number;
}
export interface ReadFileInChunksOptions extends ReadFileOptions {
  /** Required. Rounded to a multiple of 3 (plus 3) for Base64. */
  chunkSize: number;
}
export interface ReadFileResult {
  /** Text, or Base64 without line breaks when no encoding was given. An empty chunk ends a chunked read. */
  data: string;
}
export interface WriteFileOptions extends PathOptions {
  /** Text in `encoding`, or Base64 (plain or a data URL) when no encoding is given. */
  data: string;
  encoding?: Encoding;
  /** Create missing parent directories. */
  recursive?: boolean;
}
export interface UriResult {
  uri: string;
}
export interface MkdirOptions extends PathOptions {
  recursive?: boolean;
}
export type RmdirOptions = MkdirOptions;
export interface FileInfo {
  name: string;
  type: 'file' | 'directory';
  size: number;
  /** Milliseconds since 1970-01-01 UTC. */
  ctime: number;
  mtime: number;
  uri: string;
}
export interface ReaddirResult {
  files: FileInfo[];
}
export interface CopyOptions extends CallOptions {
  from: string;
  to: string;
  directory?: Directory;
  /** Absent, empty or unknown: the same as `directory`. */
  toDirectory?: Directory;
}
export interface PermissionStatus {
  publicStorage: 'granted';
}
export interface DownloadFileOptions extends CallOptions {
  url: string;
  path: string;
  /** Default DOCUMENTS. */
  directory?: DownloadDirectory;
  method?: string;
  headers?: Record<string, string>;
  params?: Record<string, string | string[]>;
  data?: unknown;
  connectTimeout?: number;
  readTimeout?: number;
  /** Send "progress" events while the transfer runs. */
  progress?: boolean;
}
export interface DownloadFileResult {
  path: string;
}
export interface ProgressStatus {
  url: string;
  bytes: number;
  /** 0 when the size is not known. */
  contentLength: number;
}

export interface FilesystemPlugin extends Plugin {
  readFile(options: ReadFileOptions): PluginCall<ReadFileResult, FilesystemErrorCode>;
  readFileInChunks(
    options: ReadFileInChunksOptions,
    callback: CallCallback<ReadFileResult, FilesystemErrorCode>,
  ): PluginCall<CallHandle, FilesystemErrorCode>;
  writeFile(options: WriteFileOptions): PluginCall<UriResult, FilesystemErrorCode>;
  appendFile(options: WriteFileOptions): PluginCall<void, FilesystemErrorCode>;
  deleteFile(options: PathOptions): PluginCall<void, FilesystemErrorCode>;
  mkdir(options: MkdirOptions): PluginCall<void, FilesystemErrorCode>;
  rmdir(options: RmdirOptions): PluginCall<void, FilesystemErrorCode>;
  readdir(options: PathOptions): PluginCall<ReaddirResult, FilesystemErrorCode>;
  getUri(options: PathOptions): PluginCall<UriResult, FilesystemErrorCode>;
  stat(options: PathOptions): PluginCall<FileInfo, FilesystemErrorCode>;
  rename(options: CopyOptions): PluginCall<void, FilesystemErrorCode>;
  copy(options: CopyOptions): PluginCall<UriResult, FilesystemErrorCode>;
  checkPermissions(options?: CallOptions): PluginCall<PermissionStatus>;
  requestPermissions(options?: CallOptions): PluginCall<PermissionStatus>;
  downloadFile(options: DownloadFileOptions): PluginCall<DownloadFileResult, DownloadErrorCode>;
  addListener(eventName: 'progress', listener: (progress: ProgressStatus) => void): Promise<PluginListenerHandle>;
}

// ---------------------------------------------------------------------------
// Media

export type MediaErrorCode = 'accessDenied' | 'argumentError' | 'filesystemError' | 'downloadError';
export type MediaType = 'photos' | 'videos' | 'all';

export interface MediaSort {
  /** "creationDate", "modificationDate", "mediaType", "pixelWidth", "pixelHeight", "duration" or "favorite"; other keys are skipped. */
  key: string;
  ascending?: boolean;
}
export interface MediaFetchOptions extends CallOptions {
  /** Default 25; 0 means no limit. */
  quantity?: number;
  /** Default "photos". */
  types?: MediaType;
  albumIdentifier?: string;
  /** A key sorted descending, or keys in order. Default: newest first. */
  sort?: string | MediaSort[];
  thumbnailWidth?: number;
  thumbnailHeight?: number;
  /** JPEG quality in percent, default 95. */
  thumbnailQuality?: number;
}
/** Empty when the asset has no location. */
export interface MediaLocation {
  latitude?: number;
  longitude?: number;
  altitude?: number;
  heading?: number;
  speed?: number;
}
export interface MediaAsset {
  identifier: string;
  /** The thumbnail: JPEG as Base64 (no "data:" prefix). */
  data?: string;
  /** ISO 8601, for example "2024-03-05T14:07:09Z". */
  creationDate?: string;
  /** Seconds; videos only. */
  duration?: number;
  fullWidth: number;
  fullHeight: number;
  thumbnailWidth: number;
  thumbnailHeight: number;
  location: MediaLocation;
  type: 'photo' | 'video';
}
export interface MediaResult {
  medias: MediaAsset[];
}
export interface MediaAlbum {
  name?: string;
  identifier: string;
  type: 'smart' | 'shared' | 'user';
}
export interface MediaAlbumResponse {
  albums: MediaAlbum[];
}
export interface MediaSaveOptions extends CallOptions {
  /** savePhoto: an http or https image URL. saveVideo: a file URL inside the app's container, a data URI or a remote URL. */
  path: string;
  albumIdentifier?: string;
}
export interface MediaIdentifier {
  identifier: string;
}
export interface MediaIdentifierOptions extends MediaIdentifier, CallOptions {}
export interface MediaPath {
  identifier: string;
  /** A file:// URL of the exported file. */
  path: string;
}

export interface MediaPlugin extends Plugin {
  getMedias(options?: MediaFetchOptions): PluginCall<MediaResult, MediaErrorCode>;
  getMediaByIdentifier(options: MediaIdentifierOptions): PluginCall<MediaPath, MediaErrorCode>;
  getAlbums(options?: { loadShared?: boolean } & CallOptions): PluginCall<MediaAlbumResponse, MediaErrorCode>;
  createAlbum(options: { name: string } & CallOptions): PluginCall<void, MediaErrorCode>;
  savePhoto(options: MediaSaveOptions): PluginCall<MediaIdentifier, MediaErrorCode>;
  saveVideo(options: MediaSaveOptions): PluginCall<MediaIdentifier, MediaErrorCode>;
  /** Not available: rejects with code "UNIMPLEMENTED". */
  getAlbumsPath(options?: CallOptions): PluginCall<never, MediaErrorCode>;
}

// ---------------------------------------------------------------------------
// SplashScreen

export interface ShowOptions extends CallOptions {
  /** Milliseconds; default 3000. */
  showDuration?: number;
  /** Default 200. */
  fadeInDuration?: number;
  /** Default 200. */
  fadeOutDuration?: number;
  /** Default true. */
  autoHide?: boolean;
}
export interface HideOptions extends CallOptions {
  fadeOutDuration?: number;
}
/** The SplashScreen plugin's rejections carry no code of their own. */
export type SplashScreenErrorCode = never;
export interface SplashScreenPlugin extends Plugin {
  /** Resolves once the showing is over (after the fade-in without autoHide; when the automatic hide starts with it). */
  show(options?: ShowOptions): PluginCall<void, SplashScreenErrorCode>;
  /** Resolves at once, before the fade-out runs. */
  hide(options?: HideOptions): PluginCall<void, SplashScreenErrorCode>;
}
/** The "SplashScreen" section of gangway.config.json's "plugins". */
export interface SplashScreenConfig {
  backgroundColor?: string;
  /** "small" (any case) draws the medium spinner, any other text the large one (ui messages: "medium" / "large"). */
  iosSpinnerStyle?: 'small' | 'large';
  spinnerColor?: string;
  showSpinner?: boolean;
  launchShowDuration?: number;
  launchAutoHide?: boolean;
}

// ---------------------------------------------------------------------------
// Share

export interface ShareOptions extends CallOptions {
  title?: string;
  text?: string;
  url?: string;
  /** File URLs (file:///...). */
  files?: string[];
}
export interface ShareResult {
  /** The chosen activity's identifier, or "". */
  activityType: string;
}
/** The Share plugin's rejections carry no code of their own. */
export type ShareErrorCode = never;
export interface SharePlugin extends Plugin {
  canShare(options?: CallOptions): PluginCall<{ value: boolean }, ShareErrorCode>;
  /** Rejects with "Share canceled" when the person dismisses the sheet. */
  share(options: ShareOptions): PluginCall<ShareResult, ShareErrorCode>;
}

// ---------------------------------------------------------------------------
// The module

export interface GangwayPlugins {
  App: AppPlugin;
  Filesystem: FilesystemPlugin;
  Media: MediaPlugin;
  SplashScreen: SplashScreenPlugin;
  Share: SharePlugin;
  [jsName: string]: Plugin | undefined;
}

/** A plugin looked up by name: its methods are known only at run time. */
export type AnyPlugin = Plugin &
  Record<string, (options?: Record<string, unknown> & CallOptions, callback?: CallCallback<any, string>) => PluginCall<any, string>>;

/** Any message of the wire protocol (docs/protocol.md). */
export interface ProtocolMessage {
  type: string;
  [field: string]: unknown;
}

/** What a client needs of a WebSocket (the browser's, or a test's fake). */
export interface BridgeSocket {
  send(text: string): void;
  close(): void;
  addEventListener(type: 'open' | 'close', listener: () => void): void;
  addEventListener(type: 'message', listener: (event: { data: unknown }) => void): void;
}

export interface ClientOptions {
  /** The bridge's address; default: ws(s)://<the page's host>/__gangway/bridge. */
  url?: string;
  /** Default: the global WebSocket. */
  WebSocket?: new (url: string) => BridgeSocket;
  /** Connect at once (default true). */
  autoConnect?: boolean;
  /** The wait before the first reconnection attempt (default 250 ms); it doubles after each failed one. */
  reconnectDelayMs?: number;
  /** The longest wait between attempts (default 5000 ms). */
  maxReconnectDelayMs?: number;
  /** Timers (tests give their own); default: the global ones. */
  setTimeout?: (run: () => void, ms: number) => unknown;
  clearTimeout?: (timer: unknown) => void;
}

/** One connection to the bridge, made again whenever it is lost. */
export interface GangwayClient {
  /** Resolves with the plugin table of the host's first "ready" message. */
  readonly ready: Promise<ReadyPlugin[]>;
  readonly Plugins: GangwayPlugins;
  plugin(jsName: string): AnyPlugin;
  /** Sends a request of the wire protocol (given a fresh `id`); resolves with its answer's data. */
  request(message: ProtocolMessage): Promise<unknown>;
  /** Receives every message from the host, after the client has handled it; returns a function that stops it. */
  onMessage(handler: (message: ProtocolMessage) => void): () => void;
  /** Told true/false as the connection opens and closes; returns a function that stops it. */
  onConnectionChange(handler: (open: boolean) => void): () => void;
  /** Starts connecting (when made with autoConnect false). */
  connect(): void;
  /** Ends the connection for good; every open or waiting call is rejected ("UNAVAILABLE"). */
  close(): void;
}

export declare function createClient(options?: ClientOptions): GangwayClient;

/** The page's own client (connected when loaded into a page). */
export declare const client: GangwayClient;
export declare const App: AppPlugin;
export declare const Filesystem: FilesystemPlugin;
export declare const Media: MediaPlugin;
export declare const SplashScreen: SplashScreenPlugin;
export declare const Share: SharePlugin;
export declare const Plugins: GangwayPlugins;
/** Resolves with the plugin table of the host's "ready" message. */
export declare const ready: Promise<ReadyPlugin[]>;
export declare function plugin(jsName: string): AnyPlugin;
export declare function onConnectionChange(handler: (open: boolean) => void): () => void;

declare const Gangway: {
  Plugins: GangwayPlugins;
  ready: Promise<ReadyPlugin[]>;
  plugin: typeof plugin;
  onConnectionChange: typeof onConnectionChange;
  createClient: typeof createClient;
  GangwayError: typeof GangwayError;
};
export default Gangway;

declare global {
  interface Window {
    Gangway: typeof Gangway;
  }
}
