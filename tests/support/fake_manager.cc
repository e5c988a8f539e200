/*
 * Serves a scripted manager over HTTP on loopback. Each POST is first checked for a valid
 * signature, then recorded under the mutex, then answered by the first that applies of: a queued
 * answer, a standing answer, a 404 for an unknown path, a 401 for a bad signature when one is
 * required, a pending task for a pull, or the default envelope. Tests script answers and read the
 * record from their own thread while the server's threads call handle. The condition variable
 * wakes both waitForCount and delayed answers.
 */
#include "tests/support/fake_manager.h"

#include <httplib.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/strings.h"
#include "crypto/digest.h"
#include "crypto/identity.h"

namespace testsupport {
namespace {

// "//v1/x" -> "/v1/x".
std::string canonicalPath(const std::string& path) {
  // Drops all but the last of a run of leading slashes: "///v1/x" moves i to 2 and returns
  // "/v1/x", while a lone "/" or an empty path comes back unchanged.
  size_t i = 0;
  while (i + 1 < path.size() && path[i] == '/' && path[i + 1] == '/') ++i;
  return path.substr(i);
}

size_t skipSpace(const std::string& s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  return i;
}

// The end of the string starting at s[i] == '"', or npos.
size_t skipString(const std::string& s, size_t i) {
  // Starts just after the opening quote; a backslash skips the next character so an escaped quote
  // does not end the string.
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return std::string::npos;
}

// The end of the value starting at s[i], or npos.
size_t skipValue(const std::string& s, size_t i) {
  if (i >= s.size()) return std::string::npos;
  if (s[i] == '"') return skipString(s, i);
  if (s[i] == '{' || s[i] == '[') {
    // Braces and brackets share one depth count, and strings are skipped whole so brackets inside
    // them are ignored; in {"a":[1,2]} from the "[" at index 5, depth falls back to 0 at index 9,
    // giving 10.
    int depth = 0;
    while (i < s.size()) {
      if (s[i] == '"') {
        i = skipString(s, i);
        if (i == std::string::npos) return i;
        continue;
      }
      if (s[i] == '{' || s[i] == '[') ++depth;
      if (s[i] == '}' || s[i] == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return std::string::npos;
  }
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ') ++i;
  return i;
}

std::string envelope(int served, const std::string& data) {
  // With served 3 and data "null" this gives
  // {"code":0,"msg":"success","requestID":"req-3","data":null}; only data exactly "{}" switches
  // msg to "no task".
  return fmt::format(R"({{"code":0,"msg":"{}","requestID":"req-{}","data":{}}})",
                     data == "{}" ? "no task" : "success", served, data);
}

void send(const ManagerAnswer& a, httplib::Response& res) {
  res.status = a.status;
  if (a.status == 204) return;
  if (!a.closeMidBody) {
    res.set_content(a.body, a.contentType.c_str());
    return;
  }
  // The provider announces the full length, writes only the first half on its first call and
  // returns false, so a 10-byte body sends 5 bytes and the connection closes short.
  auto half = std::make_shared<std::string>(a.body.substr(0, a.body.size() / 2));
  res.set_content_provider(a.body.size(), a.contentType.c_str(),
                           [half](size_t offset, size_t, httplib::DataSink& sink) {
                             if (offset == 0 && !half->empty())
                               sink.write(half->data(), half->size());
                             return false;  // hang up before the rest
                           });
}

}  // namespace

std::string ManagerRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (base::asciiEqualFold(k, name)) return v;
  }
  return "";
}

// Walks only the top-level members in order and returns the first whose name matches, byte for
// byte with its inner spacing: {"task": {"a":1}, "x":2} with key "task" gives {"a":1}.
std::string FakeManager::rawMemberText(const std::string& body, const std::string& key) {
  size_t i = skipSpace(body, 0);
  if (i >= body.size() || body[i] != '{') return "";
  i = skipSpace(body, i + 1);
  while (i < body.size() && body[i] == '"') {
    const size_t keyEnd = skipString(body, i);
    if (keyEnd == std::string::npos) return "";
    const std::string name = body.substr(i + 1, keyEnd - i - 2);
    i = skipSpace(body, keyEnd);
    if (i >= body.size() || body[i] != ':') return "";
    const size_t start = skipSpace(body, i + 1);
    const size_t end = skipValue(body, start);
    if (end == std::string::npos) return "";
    if (name == key) return body.substr(start, end - start);
    i = skipSpace(body, end);
    if (i < body.size() && body[i] == ',') i = skipSpace(body, i + 1);
  }
  return "";
}

FakeManager::FakeManager() : server_(std::make_unique<httplib::Server>()) {
  server_->Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
    ManagerRequest r{req.method, req.path, req.body, {}, nlohmann::json(), false, "", "", ""};
    r.received = std::chrono::steady_clock::now();
    for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
    handle(canonicalPath(req.path), std::move(r), &res);
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only reaches a server that is already listening.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeManager::~FakeManager() {
  {
    std::lock_guard lock(mu_);
    // Setting stopping_ under the lock and notifying wakes any handler sleeping out a scripted
    // delay, so it does not hold up the server's stop and the join.
    stopping_ = true;
  }
  cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeManager::endpoint() const { return fmt::format("http://127.0.0.1:{}", port_); }

void FakeManager::check(const std::string& path, ManagerRequest& r) const {
  auto failWith = [&](std::string why) { r.verifyError = std::move(why); };
  // Parsing without exceptions yields a discarded value on bad input, which is turned into null so
  // the record holds null for a non-JSON body.
  r.json = nlohmann::json::parse(r.body, nullptr, /*allow_exceptions=*/false);
  if (r.json.is_discarded()) r.json = nullptr;
  if (!r.json.is_object()) return failWith("body is not a JSON object");
  const auto& j = r.json;
  if (!j.contains("identity") || !j["identity"].is_string()) return failWith("no identity");
  if (!j.contains("signature") || !j["signature"].is_string()) return failWith("no signature");
  if (!j.contains("timestamp") || !j["timestamp"].is_number_integer())
    return failWith("no timestamp");
  // The signed timestamp is the integer's decimal text, so a register with reward address "abc"
  // and timestamp 1700 signs "abc1700", while heartbeat and pull sign "1700" alone.
  const std::string timestamp = std::to_string(j["timestamp"].get<int64_t>());
  if (path == kMgrRegisterPath) {
    if (!j.contains("rewardAddress") || !j["rewardAddress"].is_string()) {
      return failWith("no rewardAddress");
    }
    r.signedBytes = j["rewardAddress"].get<std::string>() + timestamp;
  } else if (path == kMgrHeartbeatPath || path == kMgrPullPath) {
    r.signedBytes = timestamp;
  } else if (path == kMgrPushPath) {
    r.taskText = rawMemberText(r.body, "task");
    if (r.taskText.empty()) return failWith("no task");
    // The digest covers the task member's raw text rather than a re-serialization, so any change
    // in its spacing or member order changes the signed bytes.
    const auto digest = crypto::sha256(r.taskText);
    r.signedBytes.assign(reinterpret_cast<const char*>(digest.data()), digest.size());
  } else {
    return failWith("unknown path");
  }
  auto ok = crypto::verifySignature(j["identity"].get<std::string>(), r.signedBytes,
                                    j["signature"].get<std::string>());
  if (!ok) return failWith(ok.error().text());
  if (!*ok) return failWith("signature does not verify");
  r.signatureValid = true;
}

void FakeManager::sleepUnlessStopping(std::chrono::milliseconds delay) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, delay, [this] { return stopping_; });
}

void FakeManager::handle(const std::string& path, ManagerRequest r, void* response) {
  auto& res = *static_cast<httplib::Response*>(response);
  check(path, r);
  const bool known = path == kMgrRegisterPath || path == kMgrHeartbeatPath ||
                     path == kMgrPullPath || path == kMgrPushPath;
  ManagerAnswer answer;
  {
    std::lock_guard lock(mu_);
    const int served = ++served_;
    const bool valid = r.signatureValid;
    const std::string why = r.verifyError;
    // The request is recorded and waiters are notified before an answer is chosen, so waitForCount
    // sees it even when the answer is delayed.
    requests_.push_back(std::move(r));
    cv_.notify_all();
    // Scripted answers are checked ahead of the 404 and 401 cases, so they also apply to unknown
    // paths and to requests whose signature fails.
    if (auto q = queued_.find(path); q != queued_.end() && !q->second.empty()) {
      answer = std::move(q->second.front());
      q->second.pop_front();
    } else if (auto s = standing_.find(path); s != standing_.end()) {
      answer = s->second;
    } else if (!known) {
      answer = {404, "text/plain; charset=utf-8", "404 page not found"};
    } else if (requireValid_ && !valid) {
      nlohmann::ordered_json body = {{"code", 401},
                                     {"msg", "invalid signature: " + why},
                                     {"requestID", fmt::format("req-{}", served)},
                                     {"data", nullptr}};
      answer = {401, "application/json", body.dump()};
    } else if (path == kMgrPullPath && !tasks_.empty()) {
      // Each task goes to exactly one pull, placed unchanged under "task".
      answer.body = envelope(served, R"({"task":)" + tasks_.front() + "}");
      tasks_.pop_front();
    } else {
      answer.body = envelope(served, path == kMgrPullPath ? "{}" : "null");
    }
  }
  // The delay runs outside the lock, so other requests and the test keep going meanwhile.
  if (answer.delay.count() > 0) sleepUnlessStopping(answer.delay);
  send(answer, res);
}

void FakeManager::setAnswer(const std::string& path, ManagerAnswer answer) {
  std::lock_guard lock(mu_);
  standing_[path] = std::move(answer);
}

void FakeManager::queueAnswer(const std::string& path, ManagerAnswer answer) {
  std::lock_guard lock(mu_);
  queued_[path].push_back(std::move(answer));
}

void FakeManager::addTask(std::string taskJson) {
  std::lock_guard lock(mu_);
  tasks_.push_back(std::move(taskJson));
}

void FakeManager::setRequireValidSignature(bool require) {
  std::lock_guard lock(mu_);
  requireValid_ = require;
}

std::vector<ManagerRequest> FakeManager::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<ManagerRequest> FakeManager::requestsTo(const std::string& path) const {
  std::lock_guard lock(mu_);
  std::vector<ManagerRequest> out;
  for (const auto& r : requests_) {
    // Stored paths are canonicalized here, but `path` is compared as given, so it must be one of
    // the single-slash paths.
    if (canonicalPath(r.path) == path) out.push_back(r);
  }
  return out;
}

int FakeManager::count(const std::string& path) const {
  return static_cast<int>(requestsTo(path).size());
}

bool FakeManager::waitForCount(const std::string& path, int n,
                               std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // Woken by each recorded request; it returns false if fewer than n matching requests have
  // arrived when the timeout passes.
  return cv_.wait_for(lock, timeout, [&] {
    return std::count_if(requests_.begin(), requests_.end(), [&](const ManagerRequest& r) {
             return canonicalPath(r.path) == path;
           }) >= n;
  });
}

}  // namespace testsupport
