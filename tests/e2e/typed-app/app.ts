// A small application typed against the installed package: every plugin,
// typed errors, cancellation. Compiled with tsc --strict in a fresh folder
// by types.test.mjs; the files in misuse/ must each fail to compile.
import { App, Filesystem, Media, Share, SplashScreen, GangwayError, type FilesystemErrorCode } from '@gangway/client';

export async function start(): Promise<string> {
  const info = await App.getInfo();
  const opened = await App.addListener('appUrlOpen', (event) => {
    const url: string = event.url; // always sent
    void url;
  });
  await opened.remove();

  const controller = new AbortController();
  const written = await Filesystem.writeFile({ path: 'notes/a.txt', directory: 'DOCUMENTS', data: 'hi', encoding: 'utf8', recursive: true });
  const text = await Filesystem.readFile({ path: 'notes/a.txt', directory: 'DOCUMENTS', encoding: 'utf8', signal: controller.signal }).catch(
    (error) => {
      // Only the plugin's own codes and the bridge's compare.
      if (error.code === 'KD-PLUG-FILE-0008' || error.code === 'CANCELED') return { data: '' };
      throw error;
    },
  );
  const chunks = await Filesystem.readFileInChunks({ path: 'notes/a.txt', chunkSize: 1024 }, (data, error) => {
    const code: FilesystemErrorCode | 'UNIMPLEMENTED' | 'UNAVAILABLE' | 'CANCELED' | undefined = error?.code;
    void [data?.data, code];
  });
  chunks.cancel();
  await Filesystem.downloadFile({ url: 'http://127.0.0.1:1/x', path: 'x', directory: 'CACHE', progress: true }).catch((error) => {
    if (error.code === 'DOWNLOAD') return undefined;
    return undefined;
  });

  const medias = await Media.getMedias({ quantity: 5, types: 'photos' });
  await SplashScreen.hide({ fadeOutDuration: 100 });
  const shared = await Share.share({ text: 'Hello', url: 'https://example.com/' }).catch((error: GangwayError) => {
    void error.message;
    return { activityType: '' };
  });
  return [info.name, written.uri, text.data, String(medias.medias.length), shared.activityType].join(' ');
}
