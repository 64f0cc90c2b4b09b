// The settings the layer starts with, and its start and stop.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace web {

// Sessions this machine can hold: an eighth of its memory at 64 KiB a session.
std::size_t SessionLimitForThisMachine();

// What the layer takes from the server module when it starts.
struct FrameworkSettings {
  std::string title = "Orvane";
  std::vector<std::string> customFiles;  // addresses loaded after the runtime, in order
  std::string connectionErrorMessage = "Connection Error";
  std::string connectionRetryMessage = "Retrying...";
  std::filesystem::path tempFolder;      // uploads without a target folder
  // kind: "exception", "invalid-session" or "terminate"; returns a whole HTML page (the server
  // module's templates). Unset, a page is the escaped message alone.
  std::function<std::string(std::string_view kind, std::string_view message)> renderServerMessage;
  std::chrono::seconds idleTimeout{600};
  // How long an event waits for its turn (the events before it) before the page is told the
  // number due, or, for a resend of the event that still runs, to ask again.
  std::chrono::milliseconds turnWait{15000};
  // Live sessions of one client (a ClientKey: a household or an office behind one address, a
  // few tabs each plus reloads) and of all clients; a page beyond them gets a 429 or 503 page.
  std::size_t sessionsPerClient = 128;
  std::size_t sessionLimit = SessionLimitForThisMachine();
};

// Adds the layer's routes ("/", "/m", "/_/...") to AppRoutes(); idempotent.
void EnsureFrameworkRoutes();

// Starts the layer with `settings` (again, when it runs: the new settings hold from then on).
// Without a call the layer starts at its first request, with the running server module's
// title, custom files, connection texts, temporary folder and server-message pages
// (web::ServerModule()), and ends its sessions at the module's shutdown.
void StartFramework(FrameworkSettings settings);
// Ends every session (at shutdown); idempotent.
void StopFramework();

// Idle time after which a session ends (default 10 minutes).
void SetSessionTimeout(std::chrono::seconds timeout);

// Sessions open now (for tests and benchmarks).
std::size_t OpenSessionCount();

}  // namespace web
