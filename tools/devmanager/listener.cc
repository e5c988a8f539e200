/*
 * Binds a cpp-httplib server, runs its accept loop on a thread the caller owns, and later stops it
 * by stopping the server and joining that thread; stopListening does nothing for a thread that was
 * never started.
 */
#include "tools/devmanager/listener.h"

#include <httplib.h>

#include <chrono>

namespace devtools {

base::Result<int> listenInBackground(httplib::Server& server, const ListenAddress& address,
                                     std::thread& thread) {
  int port = address.port;
  if (port == 0) {
    // bind_to_any_port returns the port it chose, or a negative value on failure, which the check
    // below turns into an error.
    port = server.bind_to_any_port(address.host);
  } else if (!server.bind_to_port(address.host, port)) {
    port = -1;
  }
  if (port < 0) return base::failf("cannot listen on {}:{}", address.host, address.port);
  thread = std::thread([&server] { server.listen_after_bind(); });
  // stop() reaches only a server that is already listening.
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port;
}

void stopListening(httplib::Server& server, std::thread& thread) {
  if (!thread.joinable()) return;
  server.stop();
  thread.join();
}

}  // namespace devtools
