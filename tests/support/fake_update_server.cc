#include "tests/support/fake_update_server.h"

#include <httplib.h>

#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "tests/support/files.h"

namespace testsupport {

FakeUpdateServer::FakeUpdateServer() : server_(std::make_unique<httplib::Server>()) {
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    // A proxy request carries the absolute URL as its target.
    std::string path = req.target;
    if (path.rfind(kHostUrl, 0) == 0) path = path.substr(std::string(kHostUrl).size());
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back({path, std::chrono::steady_clock::now()});
    auto it = files_.find(path);
    if (it == files_.end()) {
      res.status = 404;
      res.set_content("404 page not found", "text/plain; charset=utf-8");
      return;
    }
    res.set_content(it->second, "application/octet-stream");
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeUpdateServer::~FakeUpdateServer() {
  server_->stop();
  thread_.join();
}

std::string FakeUpdateServer::proxy() const { return fmt::format("http://127.0.0.1:{}", port_); }

void FakeUpdateServer::put(const std::string& relPath, std::string body) {
  std::lock_guard<std::mutex> lock(mu_);
  files_[std::string(kUpdatePath) + relPath] = std::move(body);
}

void FakeUpdateServer::putTree(const std::string& folder) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    put(std::filesystem::relative(e.path(), folder).string(), readAll(e.path()));
  }
}

std::vector<std::string> FakeUpdateServer::paths() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  for (const auto& r : requests_) {
    const std::string& p = r.path;
    out.push_back(p.rfind(kUpdatePath, 0) == 0 ? p.substr(std::string(kUpdatePath).size()) : p);
  }
  return out;
}

std::optional<std::chrono::steady_clock::time_point> FakeUpdateServer::firstRequest() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (requests_.empty()) return std::nullopt;
  return requests_.front().at;
}

}  // namespace testsupport
