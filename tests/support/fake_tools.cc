#include "tests/support/fake_tools.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

namespace testsupport {
namespace {

namespace fs = std::filesystem;

void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string banner(const std::string& cudaVersion) {
  const std::string cuda = cudaVersion.empty() ? "" : "CUDA Version: " + cudaVersion;
  return fmt::format(
      "Wed May  1 10:00:00 2024\n"
      "+---------------------------------------------------------------------------------------+\n"
      "| NVIDIA-SMI 535.104.05             Driver Version: 535.104.05   {:<22} |\n"
      "|-----------------------------------------+----------------------+----------------------+\n"
      "| GPU  Name                 Persistence-M | Bus-Id        Disp.A | Volatile Uncorr. ECC |\n"
      "|=========================================+======================+======================|\n"
      "|   0  NVIDIA A10                     Off | 00000000:00:07.0 Off |                    0 |\n"
      "+-----------------------------------------+----------------------+----------------------+\n",
      cuda);
}

}  // namespace

std::string FakeBin::pathWithFirst() const {
  const char* path = std::getenv("PATH");
  return dir_.path() + ":" + (path ? path : "/usr/bin:/bin");
}

void FakeBin::writeScript(const std::string& name, const std::string& body) {
  const std::string path = dir_.file(name);
  // Write a new file and rename it, so a script that is running is never
  // rewritten under its feet ("text file busy").
  writeText(path + ".tmp", "#!/bin/sh\n" + body);
  fs::permissions(path + ".tmp", fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
  fs::rename(path + ".tmp", path);
}

// The `ollama` command (cmd/cmd.go in Ollama's source):
//  - `ollama --version` runs versionHandler: it asks the server at OLLAMA_HOST
//    for its version and prints "ollama version is X" (or, with no server,
//    "Warning: could not connect to a running Ollama instance" and "Warning:
//    client version is X"), all on standard output, and exits 0. The fake
//    prints the first form; it also notes when it was not started in a
//    session of its own, since under a shell's job control that is what gets
//    a terminal program stopped.
//  - a bare `ollama` in 0.16 and later opens the launcher menu: it opens
//    /dev/tty when standard input is not a terminal, and from 0.16.0 to
//    0.32.1 first starts `ollama serve` and waits for it without end. The
//    fake notes "(bare)" and then does not end for five minutes, so a
//    caller that runs it hangs, as with the real one.
void FakeBin::writeOllama(const OllamaPlan& plan) {
  const std::string hang =
      plan.hangVersionSeconds > 0 ? fmt::format("  sleep {}\n", plan.hangVersionSeconds) : "";
  writeScript("ollama", fmt::format(R"SH(marker='{0}'
if [ "$#" -eq 0 ]; then
  if {{ : </dev/tty; }} 2>/dev/null; then
    echo "ollama (bare, on a terminal)" >> "$marker"
  else
    echo "ollama (bare)" >> "$marker"
  fi
  exec sleep 300
fi
if [ "$1" = "--version" ] && [ "$#" -eq 1 ]; then
  sid=$(cut -d' ' -f6 /proc/$$/stat)
  if [ "$sid" = "$$" ]; then
    echo "ollama --version" >> "$marker"
  else
    echo "ollama --version (in the caller's session)" >> "$marker"
  fi
{1}  echo "ollama version is 0.17.4"
  exit {2}
fi
echo "ollama $*" >> "$marker"
echo "Error: unknown command \"$1\" for \"ollama\"" >&2
exit 1
)SH",
                                    markerPath(), hang, plan.versionExit));
}

std::string FakeBin::markerPath() const { return dir_.file("ollama.ran"); }

bool FakeBin::ollamaRan() const { return fs::exists(markerPath()); }

std::vector<std::string> FakeBin::ollamaRuns() const {
  std::ifstream in(markerPath());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void FakeBin::writeNvidiaSmi(const NvidiaSmiPlan& plan) {
  writeText(dir_.file("nvidia-smi.banner"), banner(plan.cudaVersion));
  writeText(dir_.file("nvidia-smi.csv"), plan.csv);
  const std::string hangBare =
      plan.hangBareSeconds > 0 ? fmt::format("  exec sleep {}\n", plan.hangBareSeconds) : "";
  const std::string hangQuery =
      plan.hangQuerySeconds > 0 ? fmt::format("  exec sleep {}\n", plan.hangQuerySeconds) : "";
  writeScript("nvidia-smi",
              fmt::format(R"(here='{0}'
if [ "$#" -eq 0 ]; then
{1}  cat "$here/nvidia-smi.banner"
  exit {2}
fi
if [ "$1" = "--query-gpu=index,uuid,name,memory.total,memory.free" ] && [ "$2" = "--format=csv,noheader,nounits" ]; then
{3}  cat "$here/nvidia-smi.csv"
  exit {4}
fi
echo "unexpected arguments: $*" >&2
exit 2
)",
                          dir_.path(), hangBare, plan.bareExit, hangQuery, plan.queryExit));
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace testsupport
