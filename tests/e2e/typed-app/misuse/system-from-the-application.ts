// expect TS2614: system actions are the device's, not in the application's client.
import { system } from '@gangway/client';
export const sent = system('didBecomeActive');
