// expect TS2367: no such code of the Filesystem plugin.
import { Filesystem } from '@gangway/client';
export const check = Filesystem.readFile({ path: 'a' }).catch((error) => error.code === 'KD-PLUG-FILE-0800');
