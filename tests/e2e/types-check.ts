// Compiled by tsc in the browser tests: uses every plugin the way an
// application would, and lines marked @ts-expect-error must stay errors.
import Gangway, {
  App, Filesystem, Media, Share, SplashScreen, GangwayError, ready, createClient,
  type Directory, type Encoding, type FilesystemErrorCode, type MediaErrorCode, type FileInfo, type CallHandle,
} from '@gangway/client';
import { system, onUiMessage, deviceControls } from '@gangway/client/testing';

async function everything(): Promise<void> {
  const plugins = await ready;
  const names: string[] = plugins.map((plugin) => plugin.name);
  void names;

  const info = await App.getInfo();
  const name: string = info.name;
  const state: boolean = (await App.getState()).isActive;
  const launch = await App.getLaunchUrl();
  const url: string | undefined = launch?.url;
  const handle = await App.addListener('appUrlOpen', (event) => {
    const opened: string | undefined = event.url;
    void opened;
  });
  await App.addListener('appStateChange', ({ isActive }) => void isActive);
  await handle.remove();
  await handle.remove();
  await App.removeAllListeners();

  const directory: Directory = 'LIBRARY_NO_CLOUD';
  const encoding: Encoding = 'utf16';
  const written = await Filesystem.writeFile({ path: 'a.txt', directory, data: 'x', encoding, recursive: true });
  const uri: string = written.uri;
  const read = await Filesystem.readFile({ path: 'a.txt', directory: 'DOCUMENTS', offset: 1, length: 2 });
  const text: string = read.data;
  const call = await Filesystem.readFileInChunks({ path: 'a.txt', chunkSize: 1024 }, (data, error) => {
    if (error) {
      const code: string | undefined = error.code;
      void code;
    } else if (data) {
      const chunk: string = data.data;
      void chunk;
    }
  });
  const id: number = call.id;
  call.cancel();
  const controller = new AbortController();
  const cancellable = Filesystem.readFile({ path: 'a.txt', signal: controller.signal });
  controller.abort();
  await cancellable.catch((error) => {
    if (error.code === 'CANCELED' || error.code === 'KD-PLUG-FILE-0008') return;
  });
  const handle2: CallHandle = await Filesystem.readFileInChunks({ path: 'b', chunkSize: 3, signal: controller.signal }, () => {});
  void handle2;
  const listing = await Filesystem.readdir({ path: '', directory: 'DOCUMENTS' });
  const first: FileInfo | undefined = listing.files[0];
  const kind: 'file' | 'directory' | undefined = first?.type;
  await Filesystem.copy({ from: 'a', to: 'b', directory: 'CACHE', toDirectory: 'TEMPORARY' });
  const downloaded = await Filesystem.downloadFile({ url: 'http://127.0.0.1/x', path: 'x', progress: true });
  await Filesystem.addListener('progress', (p) => void (p.bytes / p.contentLength));
  const fileCode: FilesystemErrorCode = 'KD-PLUG-FILE-0013';

  const medias = await Media.getMedias({ quantity: 10, types: 'all', sort: [{ key: 'creationDate', ascending: true }] });
  const thumb: string | undefined = medias.medias[0]?.data;
  const albums = await Media.getAlbums({ loadShared: true });
  const albumType: 'smart' | 'shared' | 'user' | undefined = albums.albums[0]?.type;
  const saved = await Media.savePhoto({ path: 'https://127.0.0.1/p.jpg', albumIdentifier: 'x' });
  const exported = await Media.getMediaByIdentifier({ identifier: saved.identifier });
  const mediaCode: MediaErrorCode = 'accessDenied';

  await SplashScreen.show({ showDuration: 1000, fadeInDuration: 0, fadeOutDuration: 200, autoHide: true });
  await SplashScreen.hide({ fadeOutDuration: 0 });

  const shared = await Share.share({ title: 't', text: 'x', url: 'https://127.0.0.1/', files: ['file:///tmp/a'] });
  const activity: string = shared.activityType;
  const can: boolean = (await Share.canShare()).value;

  await system('shareSheetResult', { sheetId: 'sheet-1', completed: true });
  await system('didBecomeActive');
  const imported = await system('importMedia', { files: ['/tmp/a.jpg'] });
  const importedIds: string[] = imported.identifiers;
  onUiMessage((message) => {
    if (message.kind === 'splash') {
      const style: 'medium' | 'large' = message.spinner.style;
      void style;
    }
  });
  const other = createClient({ url: 'ws://127.0.0.1:1/__gangway/bridge', autoConnect: false });
  await deviceControls(other).system('resizeWindow', { width: 1, height: 2 });
  other.close();
  void importedIds;
  Gangway.Plugins.App.getInfo();
  window.Gangway.Plugins.Share.canShare();

  try {
    await App.exitApp();
  } catch (error) {
    if (error instanceof GangwayError) void error.code;
  }

  // @ts-expect-error: the directory names are closed
  await Filesystem.readFile({ path: 'a', directory: 'Documents' });
  // @ts-expect-error: chunkSize is required
  await Filesystem.readFileInChunks({ path: 'a' }, () => {});
  // @ts-expect-error: the media types are closed
  await Media.getMedias({ types: 'PHOTOS' });
  // @ts-expect-error: share results carry an activity type, not a value
  const wrong: boolean = shared.value;
  // @ts-expect-error: no such code of the Filesystem plugin
  await Filesystem.readFile({ path: 'a' }).catch((error) => error.code === 'KD-PLUG-FILE-0800');
  // @ts-expect-error: downloadFile honours only DOCUMENTS, CACHE and LIBRARY
  await Filesystem.downloadFile({ url: 'http://127.0.0.1/x', path: 'x', directory: 'TEMPORARY' });
  // @ts-expect-error: openUrl needs its url
  await system('openUrl');
  // @ts-expect-error: the application's client has no system actions
  Gangway.system('didBecomeActive');

  void [name, state, url, uri, text, id, kind, downloaded, fileCode, thumb, albumType, exported, mediaCode, activity, can, wrong];
}
void everything;
