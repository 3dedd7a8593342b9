// expect TS2820: the media types are closed.
import { Media } from '@gangway/client';
export const medias = Media.getMedias({ types: 'PHOTOS' });
