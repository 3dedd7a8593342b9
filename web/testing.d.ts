// Type declarations of the Gangway testing entry (testing.js): the simulated
// device's system actions and native UI messages (docs/protocol.md,
// docs/ui-messages.md). Only the host page's connection may send system
// actions; the application's is refused.
import type { GangwayClient } from './gangway';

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

/** The fields each system action takes. */
export interface SystemActionFields {
  didBecomeActive: {};
  willResignActive: {};
  didEnterBackground: {};
  willEnterForeground: {};
  openUrl: { url: string; sourceApplication?: string; openInPlace?: boolean };
  continueUserActivity: { url: string };
  resizeWindow: { width: number; height: number };
  shareSheetResult: { sheetId: string; completed: boolean; activityType?: string; error?: string };
  authorizationResult: { promptId: string | number; status: 'authorized' | 'limited' | 'denied' };
  setAuthorization: {
    accessLevel: 'addOnly' | 'readWrite';
    status: 'notDetermined' | 'restricted' | 'denied' | 'authorized' | 'limited';
  };
  importMedia: { files: string[]; albumIdentifier?: string };
}

/** What each system action resolves with. */
export interface SystemActionResults {
  importMedia: { identifiers: string[] };
}
export type SystemActionResult<A extends SystemAction> = A extends keyof SystemActionResults ? SystemActionResults[A] : undefined;

/** A colour "#RRGGBBAA", or null when unset. */
export type UiColor = string | null;

export interface ShareSheetUiMessage {
  type: 'ui';
  kind: 'shareSheet';
  sheetId: string;
  items: { type: 'text' | 'url'; value: string }[];
  /** Present only when the share has a title. */
  subject?: string;
  popover: boolean;
}

export interface AuthorizationPromptUiMessage {
  type: 'ui';
  kind: 'authorizationPrompt';
  promptId: string | number;
  accessLevel: 'addOnly' | 'readWrite';
}

export interface SplashUiMessage {
  type: 'ui';
  kind: 'splash';
  attached: boolean;
  frame: { x: number; y: number; width: number; height: number };
  backgroundColor: UiColor;
  /** The launch screen's image, relative to the bundle folder. */
  image: string | null;
  /** Drawn centred in `frame` (window coordinates). */
  label: { text: string; color: UiColor; frame: { x: number; y: number; width: number; height: number } } | null;
  alpha: number;
  animation: { toAlpha: number; durationMs: number } | null;
  spinner: { visible: boolean; style: 'medium' | 'large'; color: UiColor; animating: boolean; alpha: number };
  webViewInteractive: boolean;
}

/** The application's state, sent to each new connection of the device. */
export interface ApplicationStateUiMessage {
  type: 'ui';
  kind: 'applicationState';
  state: 'active' | 'inactive' | 'background';
}

/** --dev: a file under public/ changed; the host page loads its frame again. */
export interface PublicChangedUiMessage {
  type: 'ui';
  kind: 'publicChanged';
}

/** Kinds not listed here may come; a page ignores those it does not know. */
export type UiMessage =
  | ShareSheetUiMessage
  | AuthorizationPromptUiMessage
  | SplashUiMessage
  | ApplicationStateUiMessage
  | PublicChangedUiMessage;

export interface DeviceControls {
  /** Resolves once the platform has delivered the action; rejects for bad fields, or from an application's connection. */
  system<A extends SystemAction>(
    action: A,
    ...fields: {} extends SystemActionFields[A] ? [fields?: SystemActionFields[A]] : [fields: SystemActionFields[A]]
  ): Promise<SystemActionResult<A>>;
  /** Receives every "ui" message; returns a function that stops it. */
  onUiMessage(handler: (message: UiMessage) => void): () => void;
}

/** The device's controls over another client's connection. */
export declare function deviceControls(client: GangwayClient): DeviceControls;
/** Over the page's own connection. */
export declare const system: DeviceControls['system'];
export declare const onUiMessage: DeviceControls['onUiMessage'];
