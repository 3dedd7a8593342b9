// @ts-check
// Gangway testing entry: the simulated device's side of the bridge.
//
// What the host page (and a test driving it) does as the person and the
// platform: system actions (lifecycle, deep links, answers to the share
// sheet and the photo prompt) and the native UI messages to draw. The web
// host serves this file only on the host page's origin, and only the host
// page's connection may send system actions; an application's connection
// is refused whatever library it uses.
//
//   import { system, onUiMessage } from '/__gangway/testing.js';
//   onUiMessage((message) => { if (message.kind === 'shareSheet') ... });
//   await system('shareSheetResult', { sheetId, completed: true, activityType });

import { client as pageClient } from './gangway.js';

/** @typedef {import('./gangway').GangwayClient} GangwayClient */
/** @typedef {import('./testing').SystemAction} SystemAction */
/** @typedef {import('./testing').UiMessage} UiMessage */
/** @typedef {import('./testing').DeviceControls} DeviceControls */

/**
 * The device's controls over a client's connection.
 * @param {GangwayClient} client
 * @returns {DeviceControls}
 */
export function deviceControls(client) {
  return {
    system(action, ...fields) {
      return /** @type {Promise<any>} */ (client.request({ ...(fields[0] ?? {}), type: 'system', action }));
    },
    onUiMessage(handler) {
      return client.onMessage((message) => {
        if (message.type === 'ui') handler(/** @type {UiMessage} */ (/** @type {unknown} */ (message)));
      });
    },
  };
}

const controls = deviceControls(pageClient);

/** Sends a system action over the page's connection; resolves once the platform has delivered it. */
export const system = controls.system;
/** Receives every "ui" message of the page's connection; returns a function that stops it. */
export const onUiMessage = controls.onUiMessage;
