// CallTraceLog: the --verbose trace. Each call the router receives and each
// answer it sends becomes one line on standard error:
//
//   gangway-host: [1] call 7 Filesystem.readFile 96 B
//   gangway-host: [1] resolve 7 Filesystem.readFile 0.42 ms 1024 B
//   gangway-host: [1] keepAlive 9 Filesystem.readFileInChunks 1.10 ms 349624 B
//   gangway-host: [1] reject 8 Filesystem.stat code KD-PLUG-FILE-0004 0.20 ms 120 B
//
// ([connection] outcome id plugin.method [code CODE] [duration] size of the
// message). Options, data and secrets never appear: only names, the id (cut
// to 64 characters), the code and sizes. Any thread; each line is written
// with one call, so lines from several threads do not mix.
#pragma once

#include <cstdio>
#include <string>

#include "bridge/CallTrace.h"

namespace host {

std::string formatCallTrace(const bridge::CallTrace& trace);
bridge::CallObserver callTraceLog(std::FILE* out);

}  // namespace host
