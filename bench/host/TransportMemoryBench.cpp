// Peak memory of the real host in two situations, read from
// /proc/<pid>/status (VmHWM: peak resident set; VmRSS: resident now):
//
//   bench_transport_memory line MB      one stdio message of MB megabytes
//                                        (a writeFile of MB MB of Base64)
//   bench_transport_memory stalled N    a WebSocket client that asks for N
//                                        reads of a 16 MiB file and never
//                                        reads (peak over 10 s)
//
// GANGWAY_HOST names another host binary (a baseline build) to compare.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Memory {
  long peakKiB = 0, nowKiB = 0;
};

// A process that has gone has no status file; the loop then never runs and both values stay 0.
Memory memoryOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  Memory memory;
  std::string line;
  while (std::getline(status, line)) {
    // Six is the length of "VmHWM:" and of "VmRSS:". std::stol skips the blanks that follow and
    // stops before the unit.
    if (line.rfind("VmHWM:", 0) == 0) memory.peakKiB = std::stol(line.substr(6));
    if (line.rfind("VmRSS:", 0) == 0) memory.nowKiB = std::stol(line.substr(6));
  }
  return memory;
}

// The benchmark's ends of the pipes: input feeds the host's standard input, output carries its
// standard output.
struct Host {
  pid_t pid = -1;
  int input = -1, output = -1;
};

Host startHost(const std::vector<std::string>& arguments) {
  const char* binary = std::getenv("GANGWAY_HOST");
  std::string host = binary ? binary : GANGWAY_HOST_BINARY;
  int in[2], out[2];
  // Close-on-exec keeps the original pipe ends out of the host; the copies made by dup2 do not
  // inherit the flag and stay open as its standard streams. Otherwise the host would hold the
  // writing end of its own input and never see it close.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) std::exit(1);
  Host result;
  result.pid = fork();
  if (result.pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    std::vector<std::string> argv{host};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // These pointers refer to the strings in argv, which must stay unchanged until execv. The list
    // has to end with a null pointer.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  // With the parent's copy of the writing end closed, readLine() sees the end of the output when
  // the host exits instead of blocking.
  close(in[0]);
  close(out[1]);
  result.input = in[1];
  result.output = out[0];
  return result;
}

// Reads byte by byte so that nothing beyond the newline is taken from the pipe. The end of the
// output gives an empty string, just like an empty line.
std::string readLine(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// A write may accept only part of the text, so the loop continues from where the last one stopped.
void writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) std::exit(1);
    done += static_cast<std::size_t>(n);
  }
}

// The wait comes last and reaps the process, so the host is gone before main() removes its folder.
void stopHost(Host& host) {
  close(host.input);
  kill(host.pid, SIGTERM);
  waitpid(host.pid, nullptr, 0);
}

int largeLine(std::size_t mb, const fs::path& dir) {
  Host host = startHost({"--stdio", "--data-dir", dir, "--photo-library", (dir / "photos").string(), GANGWAY_SOURCE_DIR "/examples/demo"});
  readLine(host.output);  // ready
  Memory idle = memoryOf(host.pid);
  std::string line = "{\"type\":\"call\",\"id\":1,\"plugin\":\"Filesystem\",\"method\":\"writeFile\",\"options\":{"
                     "\"path\":\"big.bin\",\"directory\":\"DOCUMENTS\",\"data\":\"";
  // Megabytes are decimal here: 100 gives 100,000,000 letters. Any whole number of them is a
  // multiple of 4, so the text is valid Base64 without padding.
  line.append(mb * 1000 * 1000, 'A');
  line += "\"}}\n";
  auto start = std::chrono::steady_clock::now();
  writeAll(host.output == -1 ? -1 : host.input, line);
  std::string answer;
  // Passes over other lines until the answer to call 1 comes; an empty line, which also stands for
  // a host that has exited, ends the wait.
  do answer = readLine(host.output);
  while (answer.find("\"id\":1") == std::string::npos && !answer.empty());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Gives the host time to release memory before the "held after" figure is read. The clock has
  // already stopped, so the pause is not in the printed time.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Memory after = memoryOf(host.pid);
  std::printf("one stdio message of %zu MB: peak %ld MiB (idle %ld MiB), held after %ld MiB, %.2f s, answer %.60s\n",
              mb, after.peakKiB / 1024, idle.nowKiB / 1024, after.nowKiB / 1024, seconds, answer.c_str());
  stopHost(host);
  return 0;
}

int stalledClient(int calls, const fs::path& dir) {
  namespace beast = boost::beast;
  namespace net = boost::asio;
  fs::create_directories(dir / "Documents");
  {
    std::ofstream out(dir / "Documents/big.bin", std::ios::binary);
    std::string block(16u << 20, 'b');
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  // Port 0 lets the system choose a free port, so the real one has to be read from the address the
  // host prints.
  Host host = startHost({"--port", "0", "--data-dir", dir, "--photo-library", (dir / "photos").string(), GANGWAY_SOURCE_DIR "/examples/demo"});
  std::string address = readLine(host.output);  // http://127.0.0.1:PORT/__gangway/?token=SECRET
  // Ten is the length of the searched text, so portAt is the first digit of the port, which runs
  // to the next slash.
  auto portAt = address.find("127.0.0.1:") + 10;
  std::string port = address.substr(portAt, address.find('/', portAt) - portAt);
  // Takes everything to the end of the line, so the token has to be the last parameter.
  std::string token = address.substr(address.find("token=") + 6);
  net::io_context io;
  beast::websocket::stream<net::ip::tcp::socket> ws(io);
  beast::get_lowest_layer(ws).connect({net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(std::stoi(port))});
  // A small receive buffer limits how much the kernel takes in for a client that does not read, so
  // the answers soon back up towards the host.
  beast::get_lowest_layer(ws).set_option(net::socket_base::receive_buffer_size(64 * 1024));
  // Adds the page's origin and the session cookie to the upgrade request, and so must be set
  // before the handshake.
  ws.set_option(beast::websocket::stream_base::decorator([&](beast::websocket::request_type& request) {
    request.set(beast::http::field::origin, "http://127.0.0.1:" + port);
    request.set(beast::http::field::cookie, "gangway_session=" + token);
  }));
  ws.handshake("127.0.0.1:" + port, "/__gangway/bridge");
  Memory idle = memoryOf(host.pid);
  // Only sends; no read follows on this connection, which is what makes the client a stalled one.
  for (int i = 0; i < calls; ++i)
    ws.write(net::buffer("{\"type\":\"call\",\"id\":" + std::to_string(i) +
                         ",\"plugin\":\"Filesystem\",\"method\":\"readFile\",\"options\":{\"path\":\"big.bin\","
                         "\"directory\":\"DOCUMENTS\"}}"));
  long peak = 0;
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Should the host die, memoryOf() reports 0, and the maximum keeps the last real peak. The 100
    // samples, 100 ms apart, make up the 10 seconds.
    peak = std::max(peak, memoryOf(host.pid).peakKiB);
  }
  std::printf("a WebSocket client that never reads, %d reads of 16 MiB: host peak %ld MiB (idle %ld MiB) over 10 s\n",
              calls, peak / 1024, idle.nowKiB / 1024);
  stopHost(host);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_transport_memory line MB | stalled N\n");
    return 2;
  }
  // The process number keeps the folders of simultaneous runs apart.
  fs::path dir = fs::temp_directory_path() / ("gangway-memory-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string mode = argv[1];
  // Any mode other than "line" runs the stalled client.
  int status = mode == "line" ? largeLine(std::strtoull(argv[2], nullptr, 10), dir)
                              : stalledClient(std::atoi(argv[2]), dir);
  fs::remove_all(dir);
  return status;
}
