#include "host/Host.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>

#include "App/AppMain.h"
#include "bridge/Bridge.h"
#include "bridge/BridgeRouter.h"
#include "bridge/BridgeLog.h"
#include "host/ApplicationActions.h"
#include "host/BundleCheck.h"
#include "host/CallTraceLog.h"
#include "host/ConfigSchema.h"
#include "host/DevSession.h"
#include "host/HostOptions.h"
#include "host/HostPaths.h"
#include "host/OpenUrlCommand.h"
#include "host/PhotoActions.h"
#include "host/PluginCatalog.h"
#include "host/PublicFolderWatcher.h"
#include "host/StdioTransport.h"
#include "host/UiAnnouncer.h"
#include "host/WebServer.h"
#include "platform/Application.h"
#include "platform/Bundle.h"
#include "platform/DispatchQueue.h"
#include "platform/MemoryAdvice.h"
#include "platform/PhotoLibrary.h"
#include "platform/QuietPeriod.h"
#include "platform/Sandbox.h"

namespace host {
namespace {

int unusable(const std::string& reason) {
  std::fprintf(stderr, "gangway-host: %s\n", reason.c_str());
  return 2;
}

// Blocks SIGINT and SIGTERM in every thread and waits for them on one, which
// stops the main queue.
class SignalWatcher {
 public:
  SignalWatcher() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGUSR1);  // used to end the watcher itself
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
  }
  void start() {
    thread_ = std::thread([this] {
      int signal = 0;
      sigwait(&set_, &signal);
      if (signal != SIGUSR1) platform::DispatchQueue::main().stop();
    });
  }
  ~SignalWatcher() {
    if (thread_.joinable()) {
      pthread_kill(thread_.native_handle(), SIGUSR1);
      thread_.join();
    }
  }

 private:
  sigset_t set_;
  std::thread thread_;
};

// The application's bundle with its configuration, checked.
struct LoadedBundle {
  std::shared_ptr<platform::Bundle> bundle;
  bridge::AppConfiguration config;
};

platform::Result<LoadedBundle, std::string> loadBundle(const HostOptions& options) {
  auto bundle = platform::Bundle::open(options.bundleDir);
  if (!bundle) return platform::fail("unusable bundle: " + bundle.error().description);
  if (auto usable = checkBundle(**bundle); !usable) return platform::fail("unusable bundle: " + usable.error());
  auto config = bridge::AppConfiguration::load((*bundle)->bundlePath() + "/gangway.config.json");
  if (!config) return platform::fail("unusable bundle: " + config.error());
  // What the plugins cannot use is named, and their defaults stand in.
  for (const std::string& warning : checkConfiguration(config->root())) std::fprintf(stderr, "%s\n", warning.c_str());
  return LoadedBundle{std::move(*bundle), std::move(*config)};
}

platform::Result<std::shared_ptr<platform::Sandbox>, std::string> prepareSandbox(const HostOptions& options,
                                                                                 const platform::Bundle& bundle) {
  std::optional<std::string> root = options.dataDir ? options.dataDir : defaultDataDirectory(bundle);
  if (!root)
    return platform::fail(
        std::string("unusable bundle: CFBundleIdentifier must name the default data folder (or pass --data-dir)"));
  auto sandbox =
      std::make_shared<platform::Sandbox>(std::filesystem::absolute(*root).lexically_normal().string());
  if (auto prepared = sandbox->prepare(); !prepared)
    return platform::fail("unusable data folder: " + prepared.error().description);
  return sandbox;
}

// The bundle, the sandbox and the main queue every part reads.
void installPlatform(std::shared_ptr<platform::Bundle> bundle, std::shared_ptr<platform::Sandbox> sandbox) {
  platform::Bundle::setMain(std::move(bundle));
  platform::Sandbox::setCurrent(std::move(sandbox));
  auto mainQueue = std::make_shared<platform::DispatchQueue>("main", platform::SystemClock::shared(),
                                                             platform::DispatchQueue::Driver::caller);
  platform::DispatchQueue::setMain(mainQueue);
}

std::unique_ptr<bridge::Bridge> makeBridge(bridge::AppConfiguration config, const HostOptions& options) {
  auto bridge = std::make_unique<bridge::Bridge>(std::move(config), pluginCatalog());
  bridge::Bridge::setCurrent(bridge.get());
  installApplicationActions(bridge->router().systemActions());
  installUiAnnouncer(*bridge, options.device);
  if (options.verbose) bridge->router().setCallObserver(callTraceLog(stderr));
  return bridge;
}

platform::ApplicationEnvironment launchEnvironment(const HostOptions& options) {
  platform::ApplicationEnvironment environment;
  if (options.openUrl) {
    // A cold start from a deep link: the launch options and the scene's
    // connection carry the URL.
    auto url = platform::URL::parse(*options.openUrl);
    environment.launchOptions[platform::launchOptionsURLKey] = *url;
    environment.connectionOptions.urlContexts.push_back(platform::OpenURLContext{*url, {}});
  }
  return environment;
}

// The transport that carries the bridge: standard input and output, or the
// web server with its control file for open-url (and, with --dev, the
// watcher of public/; the control file then outlives the run).
struct Served {
  std::unique_ptr<StdioTransport> stdioTransport;
  std::unique_ptr<WebServer> webServer;
  std::unique_ptr<PublicFolderWatcher> watcher;
  std::string controlFile;
  bool keepControlFile = false;
};

// --dev only: the last run's ports and secrets, so that an open tab finds
// this host again.
DevSession developmentSession(const std::string& controlFile, WebServerSettings& settings) {
  DevSession dev = DevSession::read(controlFile).value_or(DevSession::fresh());
  if (settings.port == 0) {
    settings.port = dev.port;
    settings.portIsPreference = true;
  }
  settings.applicationPort = dev.applicationPort;
  settings.sessionSecret = dev.sessionSecret;
  settings.applicationSecret = dev.applicationSecret;
  settings.controlToken = dev.controlToken;
  settings.development = true;
  return dev;
}

platform::Result<std::unique_ptr<Served>, std::string> serve(const HostOptions& options, bridge::Bridge& bridge,
                                                             const platform::Bundle& bundle,
                                                             const platform::Sandbox& sandbox,
                                                             platform::ApplicationEnvironment& environment) {
  auto served = std::make_unique<Served>();
  Served* transports = served.get();
  if (options.transport == Transport::stdio) {
    StdioSettings stdioSettings;
    stdioSettings.maxMessageBytes = options.maxMessageSize;
    transports->stdioTransport = std::make_unique<StdioTransport>(bridge.router(), stdin, stdout, stdioSettings);
    environment.didLaunch = [transports] {
      transports->stdioTransport->start([] { platform::DispatchQueue::main().stop(); });
    };
    return served;
  }
  WebServerSettings settings;
  settings.publicDirectory = bundle.bundlePath() + "/public";
  settings.bundleDirectory = bundle.bundlePath();
  settings.port = options.port;
  settings.maxIncomingMessage = options.maxMessageSize;
  settings.deviceIdiom = options.device == DeviceIdiom::tablet ? "tablet" : "phone";
  transports->controlFile = controlFilePath(sandbox.root());
  std::optional<DevSession> dev;
  if (options.dev) dev = developmentSession(transports->controlFile, settings);
  if (options.devUrl) settings.devServer = DevServerAddress::parse(*options.devUrl).value();
  transports->webServer = std::make_unique<WebServer>(bridge.router(), std::move(settings));
  auto port = transports->webServer->listen();
  if (!port) return platform::fail(port.error());
  bridge::BridgeObject kept;
  if (dev) {
    dev->port = *port;
    dev->applicationPort = transports->webServer->applicationGuard().port();
    kept = dev->keptFields();
    transports->keepControlFile = true;
  }
  if (auto written =
          writeControlFile(transports->controlFile, *port, transports->webServer->guard().controlToken(), kept);
      !written)
    bridge::BridgeLog::print("gangway-host: open-url will not reach this host:", written.error());
  // With --dev-url the development server reloads its own pages.
  if (dev && !options.devUrl) {
    bridge::Bridge* current = &bridge;
    transports->watcher = std::make_unique<PublicFolderWatcher>(bundle.bundlePath() + "/public", [current] {
      current->router().broadcast(bridge::BridgeObject{{"type", "ui"}, {"kind", "publicChanged"}});
    });
    if (auto started = transports->watcher->start(); !started)
      bridge::BridgeLog::print("gangway-host: changes to public/ will not reload the page:", started.error());
  }
  // The address to open is the first line of standard output, and the only
  // place the session secret is ever written (and, with --dev, the control
  // file, readable by this user alone).
  std::printf("%s\n", transports->webServer->launchAddress().c_str());
  std::fflush(stdout);
  environment.didLaunch = [transports] { transports->webServer->start(); };
  return served;
}

// A quarter of a second after the last open call is answered, the memory
// the busy period freed goes back to the system, once, from the main queue.
void trimWhenQuiet(bridge::BridgeRouter& router) {
  auto period = std::make_shared<platform::QuietPeriod>(
      platform::DispatchQueue::main(), platform::milliseconds(250),
      [&router] { return router.openCallCount() > 0; }, [] { platform::MemoryAdvice::wentIdle(); });
  router.setQuietObserver([period] { period->quieted(); });
}

// No more deliveries, then the plugins go (their observers with them).
void shutDown(Served& served, bridge::Bridge& bridge) {
  served.watcher.reset();
  if (served.webServer) served.webServer->stop();
  // --dev keeps it for the next run; open-url finds no host on its port meanwhile.
  if (!served.controlFile.empty() && !served.keepControlFile) std::filesystem::remove(served.controlFile);
  bridge.router().shutdown();
  bridge.unloadPlugins();
  // Answers still queued for standard output go out before the process ends.
  if (served.stdioTransport) served.stdioTransport->finishWriting();
  std::fflush(stdout);
}

}  // namespace

int runHost(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (wantsHelp(arguments)) {
    std::fputs(usageText(), stdout);
    return 0;
  }
  if (!arguments.empty() && arguments.front() == "open-url")
    return runOpenUrlCommand(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
  auto options = parseHostOptions(arguments);
  if (!options) {
    std::fprintf(stderr, "gangway-host: %s\n%s", options.error().c_str(), usageText());
    return 2;
  }

  auto loaded = loadBundle(*options);
  if (!loaded) return unusable(loaded.error());
  auto sandbox = prepareSandbox(*options, *loaded->bundle);
  if (!sandbox) return unusable(sandbox.error());

  SignalWatcher signals;  // before any thread starts, so that all of them block the signals
  platform::MemoryAdvice::willReportIdle();  // likewise: buffers where the trim when quiet returns them
  installPlatform(loaded->bundle, *sandbox);
  auto bridge = makeBridge(std::move(loaded->config), *options);
  auto photoLibrary = platform::PhotoLibrary::open(
      std::filesystem::absolute(options->photoLibrary.value_or(defaultPhotoLibraryDirectory())).lexically_normal().string());
  if (!photoLibrary) return unusable("unusable photo library: " + photoLibrary.error().description);
  platform::PhotoLibrary::setShared(*photoLibrary);
  installPhotoActions(bridge->router(), *photoLibrary);
  trimWhenQuiet(bridge->router());

  auto environment = launchEnvironment(*options);
  auto served = serve(*options, *bridge, *loaded->bundle, **sandbox, environment);
  if (!served) return unusable(served.error());
  platform::setApplicationEnvironment(std::move(environment));
  signals.start();

  int status = app::appMain(argc, argv);

  shutDown(**served, *bridge);
  // The reader may still be blocked on standard input after a signal; the
  // process ends here without waiting for it.
  std::_Exit(status);
}

}  // namespace host
