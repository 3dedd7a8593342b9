// Type declarations of the Gangway client (gangway.js) and its five plugins.

// ---------------------------------------------------------------------------
// Shared

/** A rejection: `message` and `code` exactly as the native side gave them. */
export declare class GangwayError extends Error {
  readonly name: 'GangwayError';
  /** Absent when the rejection has none. */
  readonly code?: string;
  readonly data?: Record<string, unknown>;
}

/** The code of a call to a plugin or method that does not exist or is not available here. */
export type BridgeErrorCode = 'UNIMPLEMENTED' | 'UNAVAILABLE';

export interface PluginListenerHandle {
  /** Removes the listener; calling it again does nothing. */
  remove(): Promise<void>;
}

/** The handle of a "callback" call. */
export interface CallHandle {
  id: number;
}

/** Called once per answer; `error` set on a rejection, which ends the call. */
export type CallCallback<T> = (data: T | undefined, error: GangwayError | undefined) => void;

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
  url?: string;
  iosSourceApplication?: string;
  iosOpenInPlace?: string;
}
export type AppEventName = 'appStateChange' | 'pause' | 'resume' | 'appUrlOpen';

export interface AppPlugin extends Plugin {
  getInfo(): Promise<AppInfo>;
  getAppLanguage(): Promise<AppLanguage>;
  /** `undefined` until the application has been opened with a URL. */
  getLaunchUrl(): Promise<AppLaunchUrl | undefined>;
  getState(): Promise<AppState>;
  /** Not available: rejects with code "UNIMPLEMENTED". */
  exitApp(): Promise<never>;
  /** Not available: rejects with code "UNIMPLEMENTED". */
  minimizeApp(): Promise<never>;
  /** Not available: rejects with code "UNIMPLEMENTED". */
  toggleBackButtonHandler(options?: { enabled?: boolean }): Promise<never>;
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
export type DownloadErrorCode = 'DOWNLOAD';

export interface PathOptions {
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
export interface CopyOptions {
  from: string;
  to: string;
  directory?: Directory;
  /** Absent, empty or unknown: the same as `directory`. */
  toDirectory?: Directory;
}
export interface PermissionStatus {
  publicStorage: 'granted';
}
export interface DownloadFileOptions {
  url: string;
  path: string;
  /** CACHE and LIBRARY are honoured; anything else means DOCUMENTS. */
  directory?: Directory;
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
  readFile(options: ReadFileOptions): Promise<ReadFileResult>;
  readFileInChunks(options: ReadFileInChunksOptions, callback: CallCallback<ReadFileResult>): Promise<CallHandle>;
  writeFile(options: WriteFileOptions): Promise<UriResult>;
  appendFile(options: WriteFileOptions): Promise<void>;
  deleteFile(options: PathOptions): Promise<void>;
  mkdir(options: MkdirOptions): Promise<void>;
  rmdir(options: RmdirOptions): Promise<void>;
  readdir(options: PathOptions): Promise<ReaddirResult>;
  getUri(options: PathOptions): Promise<UriResult>;
  stat(options: PathOptions): Promise<FileInfo>;
  rename(options: CopyOptions): Promise<void>;
  copy(options: CopyOptions): Promise<UriResult>;
  checkPermissions(): Promise<PermissionStatus>;
  requestPermissions(): Promise<PermissionStatus>;
  downloadFile(options: DownloadFileOptions): Promise<DownloadFileResult>;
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
export interface MediaFetchOptions {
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
export interface MediaSaveOptions {
  /** savePhoto: an http or https image URL. saveVideo: a file URL inside the app's container, a data URI or a remote URL. */
  path: string;
  albumIdentifier?: string;
}
export interface MediaIdentifier {
  identifier: string;
}
export interface MediaPath {
  identifier: string;
  /** A file:// URL of the exported file. */
  path: string;
}

export interface MediaPlugin extends Plugin {
  getMedias(options?: MediaFetchOptions): Promise<MediaResult>;
  getMediaByIdentifier(options: MediaIdentifier): Promise<MediaPath>;
  getAlbums(options?: { loadShared?: boolean }): Promise<MediaAlbumResponse>;
  createAlbum(options: { name: string }): Promise<void>;
  savePhoto(options: MediaSaveOptions): Promise<MediaIdentifier>;
  saveVideo(options: MediaSaveOptions): Promise<MediaIdentifier>;
  /** Not available: rejects with code "UNIMPLEMENTED". */
  getAlbumsPath(): Promise<never>;
}

// ---------------------------------------------------------------------------
// SplashScreen

export interface ShowOptions {
  /** Milliseconds; default 3000. */
  showDuration?: number;
  /** Default 200. */
  fadeInDuration?: number;
  /** Default 200. */
  fadeOutDuration?: number;
  /** Default true. */
  autoHide?: boolean;
}
export interface HideOptions {
  fadeOutDuration?: number;
}
export interface SplashScreenPlugin extends Plugin {
  /** Resolves once the showing is over (after the fade-in without autoHide; when the automatic hide starts with it). */
  show(options?: ShowOptions): Promise<void>;
  /** Resolves at once, before the fade-out runs. */
  hide(options?: HideOptions): Promise<void>;
}
/** The "SplashScreen" section of gangway.config.json's "plugins". */
export interface SplashScreenConfig {
  backgroundColor?: string;
  iosSpinnerStyle?: 'small' | 'large';
  spinnerColor?: string;
  showSpinner?: boolean;
  launchShowDuration?: number;
  launchAutoHide?: boolean;
}

// ---------------------------------------------------------------------------
// Share

export interface ShareOptions {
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
export interface SharePlugin extends Plugin {
  canShare(): Promise<{ value: boolean }>;
  /** Rejects with "Share canceled" when the person dismisses the sheet. */
  share(options: ShareOptions): Promise<ShareResult>;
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

export type SystemAction =
  | 'didBecomeActive'
  | 'willResignActive'
  | 'didEnterBackground'
  | 'willEnterForeground'
  | 'openUrl'
  | 'continueUserActivity'
  | 'resizeWindow'
  | 'shareSheetResult'
  | 'authorizationResult'
  | 'setAuthorization'
  | 'importMedia';

export interface UiMessage {
  type: 'ui';
  kind: 'shareSheet' | 'authorizationPrompt' | 'splash' | string;
  [field: string]: unknown;
}

export declare const App: AppPlugin;
export declare const Filesystem: FilesystemPlugin;
export declare const Media: MediaPlugin;
export declare const SplashScreen: SplashScreenPlugin;
export declare const Share: SharePlugin;
export declare const Plugins: GangwayPlugins;
/** Resolves with the plugin table of the host's "ready" message. */
export declare const ready: Promise<ReadyPlugin[]>;
export declare function plugin(jsName: string): Plugin & Record<string, (options?: object, callback?: CallCallback<any>) => Promise<any>>;
export declare function system(action: SystemAction, fields?: Record<string, unknown>): Promise<any>;
export declare function onUiMessage(handler: (message: UiMessage) => void): () => void;
export declare function onConnectionChange(handler: (open: boolean) => void): () => void;

declare const Gangway: {
  Plugins: GangwayPlugins;
  ready: Promise<ReadyPlugin[]>;
  plugin: typeof plugin;
  system: typeof system;
  onUiMessage: typeof onUiMessage;
  onConnectionChange: typeof onConnectionChange;
  GangwayError: typeof GangwayError;
};
export default Gangway;

declare global {
  interface Window {
    Gangway: typeof Gangway;
  }
}
