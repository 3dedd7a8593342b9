// expect TS2322: downloadFile honours only DOCUMENTS, CACHE and LIBRARY.
import { Filesystem } from '@gangway/client';
export const download = Filesystem.downloadFile({ url: 'http://127.0.0.1/x', path: 'x', directory: 'TEMPORARY' });
