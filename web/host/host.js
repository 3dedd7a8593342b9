// The host page: frames the web application (served from its own origin,
// so that it can neither script this page nor use its connection) in a
// simulated device, draws the native UI that the host announces ("ui"
// messages: the splash overlay, the share sheet, the photo authorization
// prompt), answers it with "system" actions, and turns the page's own
// lifecycle (visibility and focus) and the toolbar into the application's
// state changes. A page that connects while visible and focused brings the
// application to the foreground.
import { onConnectionChange, App } from '/__gangway/gangway.js';
import { system, onUiMessage } from '/__gangway/testing.js';

const $ = (id) => document.getElementById(id);
const sizes = { phone: { width: 390, height: 844 }, tablet: { width: 820, height: 1180 } };
const activities = [
  ['com.gangway.activity.copy', 'Copy'],
  ['com.gangway.activity.message', 'Message'],
  ['com.gangway.activity.mail', 'Mail'],
  ['com.gangway.activity.saveToFiles', 'Save to Files'],
];

function log(text) {
  const line = document.createElement('div');
  line.textContent = text;
  $('log').append(line);
  setTimeout(() => line.remove(), 4000);
}

// ---- The application's frame ---------------------------------------------
// Its origin lets the frame in with a one-time ticket that only this page
// can ask for.
function loadFrame() {
  fetch('/__gangway/frame', { method: 'POST' })
    .then((response) => (response.ok ? response.json() : Promise.reject(new Error('HTTP ' + response.status))))
    .then((frame) => {
      $('app').src = frame.url;
    })
    .catch((error) => log('The application cannot be framed: ' + error.message));
}
loadFrame();

// ---- Application state -------------------------------------------------
// The host tells each new connection the application's state; the page's
// visibility and focus then move it as a device's app switcher and home
// button would.
let appState = 'active';
let chain = Promise.resolve();
function showState() {
  $('state').textContent = appState;
  $('state').className = 'state ' + appState;
  document.body.dataset.appState = appState;
}
function run(action) {
  return system(action).catch((error) => log(action + ': ' + error.message));
}
function moveTo(target) {
  chain = chain.then(async () => {
    if (target === appState) return;
    if (target === 'inactive') {
      if (appState === 'active') await run('willResignActive');
      if (appState === 'background') await run('willEnterForeground');
    } else if (target === 'background') {
      if (appState === 'active') await run('willResignActive');
      await run('didEnterBackground');
    } else if (target === 'active') {
      if (appState === 'background') await run('willEnterForeground');
      await run('didBecomeActive');
    }
    appState = target;
    showState();
  });
  return chain;
}
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'hidden') moveTo('background');
  else moveTo(document.hasFocus() ? 'active' : 'inactive');
});
window.addEventListener('blur', () => {
  // Focus moving into the framed application keeps this document focused.
  setTimeout(() => {
    if (!document.hasFocus() && document.visibilityState === 'visible' && appState === 'active') moveTo('inactive');
  }, 0);
});
window.addEventListener('focus', () => {
  if (document.visibilityState === 'visible' && appState === 'inactive') moveTo('active');
});
$('resign').onclick = () => moveTo('inactive');
$('background').onclick = () => moveTo('background');
$('foreground').onclick = () => moveTo('active');

// ---- URLs ----------------------------------------------------------------
function openWith(action) {
  const url = $('url').value.trim();
  if (!url) return log('Type a URL first');
  system(action, { url }).then(() => log(action + ' ' + url), (error) => log(error.message));
}
$('openUrl').onclick = () => openWith('openUrl');
$('universal').onclick = () => openWith('continueUserActivity');

// ---- Device and rotation ---------------------------------------------
let device = 'phone';
let landscape = false;
function layout(announce) {
  const base = sizes[device];
  const size = landscape ? { width: base.height, height: base.width } : base;
  const frame = $('device-frame');
  frame.className = device;
  frame.style.width = size.width + 'px';
  frame.style.height = size.height + 'px';
  if (announce) system('resizeWindow', size).catch((error) => log(error.message));
}
$('rotate').onclick = () => {
  landscape = !landscape;
  layout(true);
};
$('device').onchange = (event) => {
  device = event.target.value;
  layout(true);
};
$('photoAccess').onchange = (event) => {
  const status = event.target.value;
  if (!status) return;
  Promise.all(['readWrite', 'addOnly'].map((accessLevel) => system('setAuthorization', { accessLevel, status })))
    .then(() => log('Photo access: ' + status), (error) => log(error.message));
};
// --dev: the host keeps its secrets across restarts, so this page finds it
// again by itself and reloads (the host may serve new code).
let development = false;
fetch('/__gangway/device.json')
  .then((response) => response.json())
  .then((info) => {
    development = info.dev === true;
    device = info.device === 'tablet' ? 'tablet' : 'phone';
    $('device').value = device;
    layout(device !== 'phone');
  })
  .catch(() => layout(false));
layout(false);

// ---- Splash overlay ------------------------------------------------------
function fade(element, from, animation) {
  element.style.transition = 'none';
  element.style.opacity = String(from);
  if (!animation) return;
  void element.offsetWidth; // start the transition from `from`
  element.style.transition = `opacity ${Math.max(0, animation.durationMs)}ms linear`;
  element.style.opacity = String(animation.toAlpha);
}
function cssColor(hex, fallback) {
  if (typeof hex !== 'string' || !/^#[0-9A-Fa-f]{8}$/.test(hex)) return fallback;
  const n = (i) => parseInt(hex.slice(i, i + 2), 16);
  return `rgba(${n(1)}, ${n(3)}, ${n(5)}, ${(n(7) / 255).toFixed(3)})`;
}
function drawSplash(message) {
  const splash = $('splash');
  const spinner = $('spinner');
  splash.hidden = !message.attached;
  splash.dataset.alpha = String(message.alpha);
  splash.dataset.target = String(message.animation ? message.animation.toAlpha : message.alpha);
  document.body.dataset.splash = message.attached ? 'attached' : 'detached';
  const frame = message.frame || { x: 0, y: 0, width: 0, height: 0 };
  Object.assign(splash.style, {
    left: frame.x + 'px', top: frame.y + 'px', width: frame.width + 'px', height: frame.height + 'px',
    background: cssColor(message.backgroundColor, 'transparent'),
  });
  const image = $('splash-image');
  image.hidden = !message.image;
  if (message.image) image.src = '/__gangway/launch/' + encodeURI(message.image);
  const label = $('splash-label');
  label.hidden = !message.label;
  if (message.label) {
    label.textContent = message.label.text;
    label.style.color = cssColor(message.label.color, 'inherit');
    // The text is centred in its frame (window coordinates, like the overlay's).
    const box = message.label.frame || frame;
    Object.assign(label.style, {
      left: (box.x - frame.x) + 'px', top: (box.y - frame.y) + 'px', width: box.width + 'px', height: box.height + 'px',
    });
  }
  if (message.attached) fade(splash, message.alpha, message.animation);
  const s = message.spinner || {};
  spinner.hidden = !message.attached || !s.visible;
  spinner.className = (s.style === 'medium' ? 'medium ' : '') + (s.animating ? 'animating' : '');
  spinner.style.color = cssColor(s.color, '#8e8e93');
  if (!spinner.hidden) fade(spinner, s.alpha ?? 1, message.animation);
  $('touch-shield').hidden = message.webViewInteractive !== false;
}

// ---- Share sheet -------------------------------------------------------
const sheets = [];
function answerSheet(fields) {
  const sheet = sheets.shift();
  $('share-sheet').close();
  system('shareSheetResult', { sheetId: sheet.sheetId, ...fields })
    .catch((error) => log(error.message))
    .finally(showNextSheet);
}
function showNextSheet() {
  const dialog = $('share-sheet');
  const sheet = sheets[0];
  if (!sheet || dialog.open) return;
  dialog.dataset.sheetId = sheet.sheetId;
  dialog.classList.toggle('popover', !!sheet.popover);
  $('share-subject').textContent = sheet.subject ? sheet.subject : 'Share';
  const list = $('share-items');
  list.replaceChildren(
    ...(sheet.items || []).map((item) => {
      const li = document.createElement('li');
      const kind = document.createElement('span');
      kind.className = 'kind';
      kind.textContent = item.type;
      li.append(kind, ' ', String(item.value));
      return li;
    }),
  );
  $('share-activities').replaceChildren(
    ...activities.map(([activityType, title]) => {
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = title;
      button.dataset.activity = activityType;
      button.onclick = () => answerSheet({ completed: true, activityType });
      return button;
    }),
  );
  dialog.showModal();
}
$('share-cancel').onclick = () => answerSheet({ completed: false });
$('share-fail').onclick = () => answerSheet({ completed: false, error: 'The activity failed (simulated)' });
$('share-sheet').addEventListener('cancel', (event) => {
  event.preventDefault();
  answerSheet({ completed: false });
});

// ---- Photo authorization prompt ------------------------------------------
const prompts = [];
function showNextPrompt() {
  const dialog = $('auth-prompt');
  const prompt = prompts[0];
  if (!prompt || dialog.open) return;
  dialog.dataset.promptId = String(prompt.promptId);
  $('auth-level').textContent =
    prompt.accessLevel === 'addOnly' ? 'The app wants to add photos and videos to your library.' :
      'The app wants to see and change your photos and videos.';
  dialog.showModal();
}
for (const button of $('auth-prompt').querySelectorAll('button[data-status]')) {
  button.onclick = () => {
    const prompt = prompts.shift();
    $('auth-prompt').close();
    system('authorizationResult', { promptId: prompt.promptId, status: button.dataset.status })
      .catch((error) => log(error.message))
      .finally(showNextPrompt);
  };
}
$('auth-prompt').addEventListener('cancel', (event) => event.preventDefault());

onUiMessage((message) => {
  switch (message.kind) {
    case 'splash':
      drawSplash(message);
      break;
    case 'shareSheet':
      if (!sheets.some((sheet) => sheet.sheetId === message.sheetId)) sheets.push(message);
      showNextSheet();
      break;
    case 'authorizationPrompt':
      if (!prompts.some((prompt) => prompt.promptId === message.promptId)) prompts.push(message);
      showNextPrompt();
      break;
    case 'publicChanged':
      // --dev: a file of the application changed.
      loadFrame();
      break;
    case 'applicationState':
      // Right after "ready": where the application stands, whatever an
      // earlier page (or none) left it at.
      chain = chain.then(() => {
        appState = message.state;
        showState();
      });
      if (document.visibilityState === 'visible' && document.hasFocus()) moveTo('active');
      break;
    default:
      break; // kinds this page does not draw
  }
});

let wasDisconnected = false;
onConnectionChange((open) => {
  if (open && wasDisconnected && development) {
    location.reload();
    return;
  }
  wasDisconnected = !open;
  if (!open) {
    $('state').textContent = 'disconnected';
    $('state').className = 'state';
  } else {
    showState();
  }
});
App.getInfo().then((info) => {
  document.title = (info && info.name ? info.name : 'App') + ' — Gangway host';
  $('auth-app').textContent = info && info.name ? info.name : 'This app';
}, () => {});
showState();
