// The metrics endpoint of a running agent.
#pragma once

namespace cmd {

// When the environment variable ZELK_METRICS_ADDR is set and not empty
// ("127.0.0.1:9464", "[::1]:9464"), serves GET /metrics in the Prometheus
// text format on exactly that address from a thread of its own, and turns
// the agent's metrics on (metrics/agent_metrics.h); logs
// "Metrics served at http://<address>/metrics". A value that does not read
// as a numeric address and port, or an address that cannot be bound, is
// logged once ("Metrics off: ...") and the agent runs on without metrics.
// Unset, it opens nothing and records nothing. Call once, from start, before
// the loops start.
void startMetricsEndpoint();

}  // namespace cmd
