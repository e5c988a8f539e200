#include "tests/support/agent_builds.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "platform/process.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool stale(const std::string& copy, const AgentBuild& build) {
  std::error_code ec;
  if (!fs::exists(copy, ec)) return true;
  const auto built = fs::last_write_time(copy, ec);
  if (fs::last_write_time(ZELK_AGENT_EXE, ec) > built) return true;
  for (const std::string& input : build.inputs) {
    if (fs::last_write_time(input, ec) > built) return true;
  }
  return false;
}

// Runs a shell command with its output in the cache's build log; the log's
// tail on failure.
std::string sh(const std::string& command) {
  const std::string log = agentBuildCache() + "/build.log";
  auto run = platform::runProcess({"sh", "-c", command + " >>'" + log + "' 2>&1"});
  if (run && run->ok()) return {};
  const std::string text = readAll(log);
  return command + " failed:\n" + text.substr(text.size() > 4000 ? text.size() - 4000 : 0);
}

}  // namespace

std::string agentBuildCache() {
  // Appended rather than added: GCC 12 warns falsely (array-bounds) about
  // `std::string(literal) + literal` at -O2.
  std::string dir = ZELK_BINARY_DIR;
  dir += "/update-e2e";
  return dir;
}

std::string agentBuildPath(const std::string& name) { return agentBuildCache() + "/" + name; }

std::string ensureAgentBuilds(const std::string& tree, const std::string& treeFlags,
                              const std::vector<AgentBuild>& builds) {
  const std::string cache = agentBuildCache();
  fs::create_directories(cache);
  const std::string lock = cache + "/lock";
  const auto deadline = std::chrono::steady_clock::now() + 30min;
  while (!fs::create_directory(lock)) {
    std::error_code ec;
    const auto age = fs::file_time_type::clock::now() - fs::last_write_time(lock, ec);
    if (!ec && age > 40min) fs::remove(lock, ec);  // left by a killed run
    if (std::chrono::steady_clock::now() > deadline) return "timed out waiting for " + lock;
    // Another test process is building; its builds take minutes.
    std::this_thread::sleep_for(1s);
  }
  std::string error;
  // Beside the main build folder, at the same depth below the sources: the
  // compiler then sees the same relative paths as there, and ccache serves
  // the main build's objects.
  const std::string treeDir = std::string(ZELK_BINARY_DIR) + "-" + tree;
  const std::string generator = platform::lookPath("ninja") ? "-G Ninja" : "";
  for (const AgentBuild& b : builds) {
    const std::string copy = agentBuildPath(b.name);
    if (!stale(copy, b)) continue;
    std::string settings;
    for (const std::string& s : b.settings) settings += " '" + s + "'";
    error = sh(fmt::format("cmake -S '{}' -B '{}' {} {} -DBUILD_TESTING=OFF{}", ZELK_SOURCE_DIR,
                           treeDir, generator, treeFlags, settings));
    if (error.empty()) error = sh(fmt::format("cmake --build '{}' --target zelk-agent -j2", treeDir));
    if (error.empty()) {
      std::error_code ec;
      fs::copy_file(treeDir + "/zelk-agent", copy, fs::copy_options::overwrite_existing, ec);
      if (ec) error = "copy " + copy + ": " + ec.message();
    }
    if (!error.empty()) break;
  }
  fs::remove(lock);
  return error;
}

}  // namespace testsupport
