#include "cmd/metrics_endpoint.h"

#include <cstdlib>

#include "base/build_config.h"
#include "base/log.h"
#include "metrics/agent_metrics.h"
#include "platform/scrape_server.h"

namespace cmd {

void startMetricsEndpoint() {
  const char* value = std::getenv("ZELK_METRICS_ADDR");
  if (value == nullptr || *value == '\0') return;
  // Metrics watch the agent; a mistake in them must not stop it working.
  auto address = platform::parseListenAddress(value);
  if (!address) {
    base::logf("Metrics off: ZELK_METRICS_ADDR: {}", address.error().text());
    return;
  }
  platform::ScrapeServerOptions options;
  options.contentType = std::string(metrics::kContentType);
  auto server = platform::ScrapeServer::start(*address, options, [] {
    const metrics::AgentMetrics* m = metrics::agentMetrics();
    return m ? m->render() : std::string();
  });
  if (!server) {
    base::logf("Metrics off: {}", server.error().text());
    return;
  }
  metrics::enableAgentMetrics(buildcfg::kVersion, buildcfg::kPlatform);
  base::logf("Metrics served at http://{}/metrics", (*server)->boundAddress());
  // Serves until the process ends; never destroyed, as the loops are not
  // (held here, so that leak checkers see it kept).
  static platform::ScrapeServer* const kept = server->release();
  (void)kept;
}

}  // namespace cmd
