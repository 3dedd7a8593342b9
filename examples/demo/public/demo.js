// The Gangway demo: one section per plugin. The client library is already on
// the page (the host puts it first); the plugins are reached by their jsName.
import { ready } from '/__gangway/gangway.js';

const { App, Filesystem, Media, Share, SplashScreen } = window.Gangway.Plugins;
const $ = (id) => document.getElementById(id);

// ---- Helpers ---------------------------------------------------------------
function show(id, value) {
  const out = $(id);
  out.classList.remove('error');
  out.textContent = value === undefined ? '(resolved without data)' : JSON.stringify(value, null, 2);
}
function showError(id, error) {
  const out = $(id);
  out.classList.add('error');
  out.textContent = `${error.message}${error.code ? `\ncode: ${error.code}` : ''}`;
  // The bridge names the missing plugin; a section is greyed out only for its own.
  const section = out.closest('section');
  if (error.code === 'UNIMPLEMENTED' && section && error.message.includes(`"${section.dataset.plugin}"`)) markUnavailable(section);
}
function markUnavailable(section) {
  if (!section || section.id === 'app') return;
  section.classList.add('unavailable');
  const badge = section.querySelector('.badge');
  badge.className = 'badge missing';
  badge.textContent = 'not available yet';
}
async function attempt(outputId, work) {
  try {
    const value = await work();
    show(outputId, value);
    return value;
  } catch (error) {
    showError(outputId, error);
    return undefined;
  }
}

// Which plugins this host has: the others show as not available yet.
const table = await ready;
for (const section of document.querySelectorAll('section[data-plugin]')) {
  const present = table.some((plugin) => plugin.name === section.dataset.plugin);
  const badge = section.querySelector('.badge');
  if (present) {
    badge.className = 'badge ready';
    badge.textContent = 'ready';
  } else {
    markUnavailable(section);
  }
}
document.body.dataset.ready = 'true';

// ---- App -------------------------------------------------------------------
function logEvent(name, data) {
  const item = document.createElement('li');
  item.textContent = `${new Date().toLocaleTimeString()}  ${name}${data === undefined ? '' : ' ' + JSON.stringify(data)}`;
  item.dataset.event = name;
  $('event-log').prepend(item);
}
async function refreshApp() {
  const [info, language, state, launch] = await Promise.all([
    App.getInfo(), App.getAppLanguage(), App.getState(), App.getLaunchUrl(),
  ]);
  const rows = {
    Name: info.name, Identifier: info.id, Version: `${info.version} (${info.build})`,
    Language: language.value ?? '(none)', Active: String(state.isActive), 'Launch URL': launch ? launch.url : '(none)',
  };
  $('app-info').replaceChildren(...Object.entries(rows).flatMap(([key, value]) => {
    const dt = document.createElement('dt');
    dt.textContent = key;
    const dd = document.createElement('dd');
    dd.textContent = value;
    dd.dataset.key = key;
    return [dt, dd];
  }));
}
for (const name of ['appStateChange', 'pause', 'resume', 'appUrlOpen']) {
  await App.addListener(name, (data) => {
    logEvent(name, data);
    if (name === 'appUrlOpen' || name === 'appStateChange') refreshApp().catch(() => {});
  });
}
$('app-refresh').onclick = () => refreshApp();
$('app-exit').onclick = () => App.exitApp().catch((error) => logEvent(`exitApp rejected: ${error.message} (${error.code})`));
await refreshApp().catch((error) => logEvent('getInfo failed: ' + error.message));

// ---- Files -----------------------------------------------------------------
function fsOptions() {
  const encoding = $('fs-encoding').value;
  return {
    path: $('fs-path').value,
    directory: $('fs-directory').value,
    ...(encoding ? { encoding } : {}),
  };
}
function fsContent() {
  const text = $('fs-data').value;
  // Without an encoding the plugin expects Base64.
  return $('fs-encoding').value ? text : btoa(unescape(encodeURIComponent(text)));
}
function listFolder(result) {
  $('fs-listing').replaceChildren(...result.files.map((file) => {
    const li = document.createElement('li');
    li.textContent = `${file.type === 'directory' ? '📁' : '📄'} ${file.name}  ${file.size} B  ${new Date(file.mtime).toLocaleString()}`;
    li.onclick = () => {
      const base = $('fs-path').value.replace(/\/?$/, '/');
      $('fs-path').value = base === '/' ? file.name : base + file.name;
    };
    return li;
  }));
}
const fsActions = {
  writeFile: () => Filesystem.writeFile({ ...fsOptions(), data: fsContent(), recursive: $('fs-recursive').checked }),
  appendFile: () => Filesystem.appendFile({ ...fsOptions(), data: fsContent(), recursive: $('fs-recursive').checked }),
  readFile: () => Filesystem.readFile(fsOptions()),
  readdir: async () => {
    const result = await Filesystem.readdir({ path: $('fs-path').value, directory: $('fs-directory').value });
    listFolder(result);
    return result;
  },
  stat: () => Filesystem.stat({ path: $('fs-path').value, directory: $('fs-directory').value }),
  rename: () => Filesystem.rename({ from: $('fs-path').value, to: $('fs-to').value, directory: $('fs-directory').value }),
  copy: () => Filesystem.copy({ from: $('fs-path').value, to: $('fs-to').value, directory: $('fs-directory').value }),
  deleteFile: () => Filesystem.deleteFile({ path: $('fs-path').value, directory: $('fs-directory').value }),
  mkdir: () => Filesystem.mkdir({ path: $('fs-path').value, directory: $('fs-directory').value, recursive: $('fs-recursive').checked }),
  rmdir: () => Filesystem.rmdir({ path: $('fs-path').value, directory: $('fs-directory').value, recursive: $('fs-recursive').checked }),
  readFileInChunks: async () => {
    const options = { ...fsOptions(), chunkSize: Number($('fs-chunk').value) || 1024 };
    const size = (await Filesystem.stat({ path: options.path, directory: options.directory })).size;
    const progress = $('fs-progress');
    progress.max = Math.max(1, size);
    progress.value = 0;
    const chunks = [];
    return new Promise((resolve, reject) => {
      Filesystem.readFileInChunks(options, (data, error) => {
        if (error) return reject(error);
        if (data.data === '') return resolve({ chunks: chunks.length, text: chunks.join('') });
        chunks.push(data.data);
        progress.value = Math.min(size, progress.value + (options.encoding ? data.data.length : (data.data.length / 4) * 3));
      }).catch(reject);
    });
  },
};
for (const button of document.querySelectorAll('[data-fs]')) {
  button.onclick = () => attempt('fs-output', fsActions[button.dataset.fs]);
}

$('dl-start').onclick = async () => {
  const url = $('dl-url').value.trim();
  if (!url) return showError('dl-output', new Error('Type the address of a file to download'));
  const progress = $('dl-progress');
  progress.value = 0;
  const handle = await Filesystem.addListener('progress', (status) => {
    if (status.url !== url) return;
    progress.max = status.contentLength || Math.max(1, status.bytes);
    progress.value = status.bytes;
  });
  await attempt('dl-output', () => Filesystem.downloadFile({ url, path: $('dl-path').value, directory: 'DOCUMENTS', progress: true }));
  progress.value = progress.max;
  handle.remove();
};

// ---- Photos ----------------------------------------------------------------
let selected = null;
async function loadAlbums() {
  const result = await Media.getAlbums({ loadShared: $('media-shared').checked });
  const select = $('media-album');
  const current = select.value;
  select.replaceChildren(new Option('All photos', ''), ...result.albums.map(
    (album) => new Option(`${album.name ?? '(untitled)'} · ${album.type}`, album.identifier)));
  select.value = current;
  return result;
}
async function loadGallery() {
  await loadAlbums();
  const options = { quantity: 48, types: $('media-types').value, thumbnailWidth: 160, thumbnailHeight: 160 };
  if ($('media-album').value) options.albumIdentifier = $('media-album').value;
  const result = await Media.getMedias(options);
  $('gallery').replaceChildren(...result.medias.map((asset) => {
    const figure = document.createElement('figure');
    const img = document.createElement('img');
    if (asset.data) img.src = 'data:image/jpeg;base64,' + asset.data;
    img.alt = asset.creationDate ?? asset.identifier;
    const caption = document.createElement('figcaption');
    caption.textContent = asset.type === 'video' ? `▶ ${Math.round(asset.duration ?? 0)}s` : `${asset.fullWidth}×${asset.fullHeight}`;
    figure.append(img, caption);
    figure.onclick = () => {
      for (const other of document.querySelectorAll('.gallery figure')) other.classList.remove('selected');
      figure.classList.add('selected');
      selected = asset.identifier;
      $('media-export').disabled = false;
    };
    return figure;
  }));
  return { count: result.medias.length };
}
$('media-load').onclick = () => attempt('media-output', loadGallery);
$('media-shared').onchange = () => attempt('media-output', loadAlbums);
$('media-album').onchange = () => attempt('media-output', loadGallery);
$('media-save-photo').onclick = () => attempt('media-output', () => Media.savePhoto({
  path: $('media-photo-url').value, ...($('media-album').value ? { albumIdentifier: $('media-album').value } : {}) }));
$('media-save-video').onclick = () => attempt('media-output', () => Media.saveVideo({
  path: $('media-video-url').value, ...($('media-album').value ? { albumIdentifier: $('media-album').value } : {}) }));
$('media-create-album').onclick = () => attempt('media-output', async () => {
  await Media.createAlbum({ name: $('media-album-name').value });
  return loadAlbums();
});
// The exported file lies in Library/Caches, inside the container, so the
// Filesystem plugin reads it by its file:// URL.
$('media-export').onclick = () => attempt('media-output', async () => {
  const exported = await Media.getMediaByIdentifier({ identifier: selected });
  const file = await Filesystem.readFile({ path: exported.path });
  const padding = file.data.endsWith('==') ? 2 : file.data.endsWith('=') ? 1 : 0;
  return { ...exported, bytesRead: (file.data.length / 4) * 3 - padding };
});

// ---- Share -----------------------------------------------------------------
$('share-text').onclick = () => attempt('share-output', () => Share.share({ title: 'A note', text: 'Hello from Gangway!' }));
$('share-link').onclick = () => attempt('share-output', () => Share.share({ title: 'Gangway', url: location.origin + '/' }));
$('share-file').onclick = () => attempt('share-output', async () => {
  const written = await Filesystem.writeFile({ path: 'share/note.txt', directory: 'CACHE', data: 'Shared from the demo', encoding: 'utf8', recursive: true });
  return Share.share({ title: 'A file', files: [written.uri] });
});

// ---- Splash screen ---------------------------------------------------------
function splashSettings() {
  return {
    fadeInDuration: Number($('splash-in').value),
    showDuration: Number($('splash-for').value),
    fadeOutDuration: Number($('splash-out').value),
    autoHide: $('splash-auto').checked,
  };
}
$('splash-show').onclick = () => attempt('splash-output', () => SplashScreen.show(splashSettings()));
$('splash-hide').onclick = () => attempt('splash-output', () => SplashScreen.hide({ fadeOutDuration: Number($('splash-out').value) }));

// The page is ready: take the launch overlay away (a moment later, so that
// a person sees it).
if (table.some((plugin) => plugin.name === 'SplashScreen')) {
  setTimeout(() => SplashScreen.hide({ fadeOutDuration: 400 }).catch(() => {}), 800);
}
