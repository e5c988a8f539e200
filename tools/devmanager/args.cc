#include "tools/devmanager/args.h"

#include <charconv>
#include <functional>
#include <map>

#include <fmt/format.h>

namespace devtools {
namespace {

// Walks "--flag value", "--flag=value" and bare "--flag" arguments, calling
// the handler registered for each flag.
struct FlagTable {
  std::map<std::string, std::function<base::Status(const std::string&)>> valued;
  std::map<std::string, std::function<void()>> bare;

  base::Status parse(const std::vector<std::string>& args) const {
    for (size_t i = 0; i < args.size(); ++i) {
      std::string name = args[i];
      std::optional<std::string> value;
      if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
      }
      if (auto b = bare.find(name); b != bare.end() && !value) {
        b->second();
        continue;
      }
      auto v = valued.find(name);
      if (v == valued.end()) return base::failf("unknown flag {}", args[i]);
      if (!value) {
        if (i + 1 >= args.size()) return base::failf("flag {} needs a value", name);
        value = args[++i];
      }
      if (auto s = v->second(*value); !s) return s;
    }
    return {};
  }
};

}  // namespace

base::Result<ListenAddress> parseListen(const std::string& text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    return base::failf("listen address {} is not HOST:PORT", text);
  }
  ListenAddress out;
  out.host = text.substr(0, colon);
  if (out.host.size() >= 2 && out.host.front() == '[' && out.host.back() == ']') {
    out.host = out.host.substr(1, out.host.size() - 2);
  }
  auto port = parseNumber("port", text.substr(colon + 1), 0, 65535);
  if (!port) return base::failf("listen address {}: {}", text, port.error().text());
  out.port = static_cast<int>(*port);
  return out;
}

base::Result<int64_t> parseNumber(const std::string& flag, const std::string& text, int64_t min,
                                  int64_t max) {
  int64_t v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || ptr != end) {
    return base::failf("{} {} is not a whole number", flag, text);
  }
  if (v < min || v > max) return base::failf("{} {} is outside {}..{}", flag, text, min, max);
  return v;
}

base::Result<ManagerOptions> parseManagerArgs(const std::vector<std::string>& args) {
  ManagerOptions o;
  FlagTable t;
  t.bare["--help"] = t.bare["-h"] = [&] { o.help = true; };
  t.valued["--listen"] = [&](const std::string& v) -> base::Status {
    auto l = parseListen(v);
    if (!l) return tl::unexpected(l.error());
    o.listen = *l;
    return {};
  };
  t.valued["--prompts"] = [&](const std::string& v) -> base::Status {
    if (v.empty()) return base::fail("flag --prompts needs a file name");
    o.promptsFile = v;
    return {};
  };
  t.valued["--updates"] = [&](const std::string& v) -> base::Status {
    if (v.empty()) return base::fail("flag --updates needs a folder");
    o.updatesDir = v;
    return {};
  };
  auto number = [&](const char* flag, int64_t min, int64_t max, auto assign) {
    t.valued[flag] = [=](const std::string& v) -> base::Status {
      auto n = parseNumber(flag, v, min, max);
      if (!n) return tl::unexpected(n.error());
      assign(*n);
      return {};
    };
  };
  number("--tasks", 0, INT32_MAX, [&](int64_t n) { o.taskLimit = n; });
  number("--window", 1, 365LL * 24 * 3600, [&](int64_t n) { o.windowSeconds = n; });
  number("--duration", 1, 365LL * 24 * 3600, [&](int64_t n) { o.durationSeconds = n; });
  if (auto s = t.parse(args); !s) return tl::unexpected(s.error());
  return o;
}

std::string managerUsage() {
  return R"(Usage: zelk-devmanager [flags]

A reference manager for trying zelk-agent out: it answers the agent's four
requests (register, heartbeat, task pull, task push), checks the identity,
signature and timestamp of every one, hands out prompts as tasks, and keeps
the results in memory. Each event is printed as one line; the table of all
tasks is printed when it stops (SIGINT, SIGTERM or the end of --duration).
The first line names the address: "listening on http://HOST:PORT".

Flags:
  --listen HOST:PORT   address to listen on (default 127.0.0.1:0, a free port)
  --prompts FILE       prompts, one per line (default: a built-in set)
  --tasks N            hand out at most N tasks; later pulls get no task
  --window S           accepted distance of a request's timestamp from the
                       clock, in seconds (default 300)
  --duration S         stop after S seconds
  --updates DIR        also serve the update-server folder DIR under
                       /reved/endpoint/v1/agentupdates/ (GET): version
                       records, their .sig signatures, patches, full builds
  -h, --help           this text

Exit status: 0 after a normal stop or --help, 1 for a command-line error or
when the address cannot be bound.
)";
}

base::Result<StandinOptions> parseStandinArgs(const std::vector<std::string>& args) {
  StandinOptions o;
  FlagTable t;
  t.bare["--help"] = t.bare["-h"] = [&] { o.help = true; };
  t.valued["--listen"] = [&](const std::string& v) -> base::Status {
    auto l = parseListen(v);
    if (!l) return tl::unexpected(l.error());
    o.listen = *l;
    return {};
  };
  t.valued["--tokens-per-second"] = [&](const std::string& v) -> base::Status {
    auto n = parseNumber("--tokens-per-second", v, 1, 1000000);
    if (!n) return tl::unexpected(n.error());
    o.tokensPerSecond = *n;
    return {};
  };
  t.valued["--max-sleep-ms"] = [&](const std::string& v) -> base::Status {
    auto n = parseNumber("--max-sleep-ms", v, 0, 60000);
    if (!n) return tl::unexpected(n.error());
    o.maxSleepMillis = *n;
    return {};
  };
  if (auto s = t.parse(args); !s) return tl::unexpected(s.error());
  return o;
}

std::string standinUsage() {
  return R"(Usage: zelk-model-standin [flags]

A stand-in for the local model server, for machines without Ollama. It is
not a language model: it answers GET /api/tags with "phi3:latest", streams
made-up progress for POST /api/pull, and answers POST /api/generate with a
made-up text whose token counts and durations follow --tokens-per-second.
Every line it prints starts with "model stand-in:"; the first one names the
address: "model stand-in: listening on http://HOST:PORT".

Flags:
  --listen HOST:PORT       address to listen on (default 127.0.0.1:0)
  --tokens-per-second N    the rate the timings report (default 50)
  --max-sleep-ms N         longest real wait for one generation (default 3000)
  -h, --help               this text

Exit status: 0 after SIGINT/SIGTERM or --help, 1 for a command-line error or
when the address cannot be bound.
)";
}

}  // namespace devtools
