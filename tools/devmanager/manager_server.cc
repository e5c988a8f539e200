/*
 * Serves the reference manager over HTTP. Every POST goes through post, which finds the route,
 * checks the signed body, acts on the board or the reward map and answers with an envelope. Every
 * GET goes through get, which serves update files from the resolved root. The httplib server runs
 * on thread_, which start launches and stop or the destructor joins. served_ numbers envelopes
 * across all request threads, and mu_ guards rewardOf_, which register fills and heartbeat only
 * reads.
 */
#include "tools/devmanager/manager_server.h"

#include <httplib.h>

#include <chrono>

#include <fmt/format.h>

#include "base/json_writer.h"
#include "base/time.h"
#include "platform/files.h"
#include "tools/devmanager/console.h"
#include "tools/devmanager/listener.h"
#include "tools/devmanager/signed_request.h"
#include "tools/devmanager/update_files.h"

namespace devtools {
namespace {

// The time a task is created, in UTC like a server's clock.
base::Time nowUtc() {
  // Nanoseconds since the epoch are split into whole seconds and the remainder, e.g. 5000000007 ns
  // gives 5 s and 7 ns.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  base::Time t;
  t.unixSeconds = ns / 1000000000;
  t.nanos = static_cast<int32_t>(ns % 1000000000);
  t.offsetSeconds = 0;
  return t;
}

// Paths, reasons and reward addresses come from the client; replacing their line breaks keeps each
// event on one console line.
std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

ManagerServer::ManagerServer(TaskBoard& board, ManagerConfig config)
    : board_(board), config_(std::move(config)), server_(std::make_unique<httplib::Server>()) {
  // The ".*" patterns send every path to post or get, which do their own routing and give their
  // own 404 answers.
  server_->Post(".*",
                [this](const httplib::Request& req, httplib::Response& res) { post(req, res); });
  server_->Get(".*",
               [this](const httplib::Request& req, httplib::Response& res) { get(req, res); });
}

// Stopping here joins thread_ before server_ is destroyed, because the listening thread still uses
// the server.
ManagerServer::~ManagerServer() { stop(); }

base::Result<int> ManagerServer::start(const ListenAddress& address) {
  return listenInBackground(*server_, address, thread_);
}

void ManagerServer::stop() { stopListening(*server_, thread_); }

// served_ is atomic, so concurrent requests each get a distinct number, the first being req-1.
// data is inserted as raw text and must already be JSON, such as "null" or "{}".
std::string ManagerServer::envelope(int code, const std::string& msg, const std::string& data) {
  base::JsonWriter w;
  w.beginObject()
      .key("code")
      .integer(code)
      .key("msg")
      .string(msg)
      .key("requestID")
      .string(fmt::format("req-{}", ++served_))
      .key("data")
      .raw(data)
      .endObject();
  return w.take();
}

void ManagerServer::post(const httplib::Request& req, httplib::Response& res) {
  // HTTP 200 becomes code 0 in the envelope; any other status is repeated as the code, e.g. a 401
  // refusal answers {"code":401,...}.
  auto answer = [&](int status, const std::string& msg, const std::string& data) {
    res.status = status;
    res.set_content(envelope(status == 200 ? 0 : status, msg, data), "application/json");
  };
  Route route;
  if (!routeOf(req.path, route)) {
    sayLine(fmt::format("refused    POST {} from {}: 404 no such endpoint", oneLine(req.path),
                        req.remote_addr));
    return answer(404, "no such endpoint", "null");
  }
  auto checked = checkSignedRequest(route, req.body, base::unixNow(), config_.windowSeconds);
  if (!checked) {
    sayLine(fmt::format("refused    {} from {}: {} {}", routeName(route), req.remote_addr,
                        checked.error().status, oneLine(checked.error().reason)));
    return answer(checked.error().status, checked.error().reason, "null");
  }
  // The short tag, not the full identity, keys the reward map and names the agent in every later
  // line, so two agents with the same tag share one entry.
  const std::string agent = agentTag(checked->identity);

  switch (route) {
    case Route::kRegister: {
      // checkSignedRequest has already refused a register body without a string rewardAddress, so
      // this read finds a string.
      const std::string reward = checked->body["rewardAddress"].get<std::string>();
      {
        std::lock_guard lock(mu_);
        // A repeated register replaces the reward address the agent gave earlier.
        rewardOf_[agent] = reward;
      }
      sayLine(fmt::format("register   agent={} reward={}", agent, oneLine(reward)));
      return answer(200, "success", "null");
    }
    case Route::kHeartbeat: {
      bool known;
      {
        std::lock_guard lock(mu_);
        // A heartbeat is answered with success either way; an unregistered agent is only noted on
        // the console.
        known = rewardOf_.count(agent) > 0;
      }
      sayLine(fmt::format("heartbeat  agent={}{}", agent,
                          known ? "" : " (not registered with this manager)"));
      return answer(200, "success", "null");
    }
    case Route::kPull: {
      // An empty result means the board has nothing left to hand out; it still gets code 0, with
      // msg "no task" and data {}.
      auto task = board_.handOut(agent, nowUtc());
      if (!task) {
        sayLine(fmt::format("pull       agent={} no task left", agent));
        return answer(200, "no task", "{}");
      }
      sayLine(fmt::format("pull       agent={} task={}", agent, task->id));
      // The task object is placed inside data as {"task":...}.
      return answer(200, "success", R"({"task":)" + taskJson(*task) + "}");
    }
    case Route::kPush: {
      // What gets parsed is the raw task text whose digest the signature covered, not a
      // re-serialised copy of the parsed body.
      auto pushed = parsePushedTask(checked->taskText);
      if (!pushed) {
        sayLine(fmt::format("refused    push from agent={}: 400 {}", agent,
                            oneLine(pushed.error().text())));
        return answer(400, pushed.error().text(), "null");
      }
      // A push the board rejects is answered with 400 and the board's error text.
      auto task = board_.record(agent, *pushed);
      if (!task) {
        sayLine(fmt::format("refused    push from agent={}: 400 {}", agent,
                            oneLine(task.error().text())));
        return answer(400, task.error().text(), "null");
      }
      std::string line = fmt::format("push       agent={} task={} status={} score={}", agent,
                                     task->id, statusName(task->status), task->score);
      if (!task->errMsg.empty()) line += " error=" + base::jsonString(task->errMsg);
      // pushes counts the results recorded for this task; a second push adds " (result #2)".
      if (task->pushes > 1) line += fmt::format(" (result #{})", task->pushes);
      sayLine(line);
      return answer(200, "success", "null");
    }
  }
}

void ManagerServer::get(const httplib::Request& req, httplib::Response& res) {
  // The raw target, not the decoded path: the files carry the escaped names.
  // An agent whose HTTP_PROXY leads here (its update host is a name of its
  // build) sends the whole URL.
  std::string target(targetPath(req.target));
  // The query string is dropped before the prefix check, so the prefix followed by "x?v=1" looks
  // up the file x.
  target = target.substr(0, target.find('?'));
  auto notFound = [&](const std::string& why) {
    sayLine(fmt::format("update     GET {}: 404 {}", oneLine(target), oneLine(why)));
    res.status = 404;
    res.set_content("404 page not found", "text/plain; charset=utf-8");
  };
  // A GET outside the update prefix, or any GET when no update folder was given, gets the plain
  // 404 body.
  if (config_.updatesRoot.empty() || !target.starts_with(kUpdatePrefix)) {
    return notFound("not served here");
  }
  auto path =
      resolveUpdateFile(config_.updatesRoot, std::string_view(target).substr(kUpdatePrefix.size()));
  if (!path) return notFound(path.error().text());
  auto content = platform::readFile(*path);
  if (!content) return notFound(content.error().text());
  sayLine(fmt::format("update     GET {}: 200 ({} bytes)", target, content->size()));
  res.status = 200;
  // The content type is chosen from the resolved file path.
  res.set_content(std::move(*content), std::string(updateContentType(*path)));
}

}  // namespace devtools
