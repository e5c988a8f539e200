// Running a cpp-httplib server on a thread of its own, for the reference
// manager and the model stand-in.
#pragma once

#include <thread>

#include "base/error.h"
#include "tools/devmanager/args.h"

namespace httplib {
class Server;
}

namespace devtools {

// Binds `server` to the address (port 0: a free port), starts it on `thread`
// and returns once it accepts connections; the port it listens on, or an
// error when the address cannot be bound.
base::Result<int> listenInBackground(httplib::Server& server, const ListenAddress& address,
                                     std::thread& thread);

// Stops a server started by listenInBackground and joins its thread; a
// server that never started is left alone.
void stopListening(httplib::Server& server, std::thread& thread);

}  // namespace devtools
