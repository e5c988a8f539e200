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

FakeBin::FakeBin() {
  std::string templ = (fs::temp_directory_path() / "zelk-fakebin-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = templ;
}

FakeBin::~FakeBin() {
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string FakeBin::pathWithFirst() const {
  const char* path = std::getenv("PATH");
  return dir_ + ":" + (path ? path : "/usr/bin:/bin");
}

void FakeBin::writeScript(const std::string& name, const std::string& body) {
  const std::string path = dir_ + "/" + name;
  // Write a new file and rename it, so a script that is running is never
  // rewritten under its feet ("text file busy").
  writeText(path + ".tmp", "#!/bin/sh\n" + body);
  fs::permissions(path + ".tmp", fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
  fs::rename(path + ".tmp", path);
}

void FakeBin::writeOllama(int exitStatus) {
  writeScript("ollama", fmt::format("echo \"ollama $*\" >> '{}'\nexit {}\n", markerPath(), exitStatus));
}

std::string FakeBin::markerPath() const { return dir_ + "/ollama.ran"; }

bool FakeBin::ollamaRan() const { return fs::exists(markerPath()); }

void FakeBin::writeNvidiaSmi(const NvidiaSmiPlan& plan) {
  writeText(dir_ + "/nvidia-smi.banner", banner(plan.cudaVersion));
  writeText(dir_ + "/nvidia-smi.csv", plan.csv);
  const std::string hangBare =
      plan.hangBareSeconds > 0 ? fmt::format("  exec sleep {}\n", plan.hangBareSeconds) : "";
  const std::string hangQuery =
      plan.hangQuerySeconds > 0 ? fmt::format("  exec sleep {}\n", plan.hangQuerySeconds) : "";
  writeScript("nvidia-smi", fmt::format(R"(here='{0}'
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
                                        dir_, hangBare, plan.bareExit, hangQuery, plan.queryExit));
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
