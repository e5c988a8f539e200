// The agent's signed requests to the manager. Each call makes a fresh
// MgrClient, reads the identity from the key folder (nothing is sent when
// that fails), takes a fresh timestamp (whole Unix seconds), signs the bytes
// of its kind and sends the record:
//   register:  reward address followed by the decimal timestamp
//   heartbeat: the decimal timestamp
//   pull:      the decimal timestamp
//   push:      the 32-byte SHA-256 digest of the pushed task's JSON text,
//              which is byte for byte the "task" member of the body
// Errors are passed on unchanged: the identity's or the signature's
// ("load private key error: ..."), or the manager client's. Thread-safe:
// calls share nothing, so the heartbeat and task loops may run them at once.
#pragma once

#include <string>

#include "base/error.h"
#include "mgrclient/wire.h"
#include "task/task.h"

namespace cmd {

// Registers the agent with its reward address (`register` is a keyword of
// the language, hence the name). Note the argument order: endpoint first.
base::Status registerAgent(const std::string& endpoint, const std::string& keyPath,
                           const std::string& rewardAddress);

base::Status reportHeartbeat(const std::string& keyPath, const std::string& endpoint);

// The next task; any error means "no task for now".
base::Result<task::Task> getTask(const std::string& keyPath, const std::string& endpoint);

// Sends the task back with its score, status, error text and finish time;
// its Result (the generated text) stays here.
base::Status pushTaskResult(const std::string& keyPath, const std::string& endpoint,
                            const task::Task& task);

// Member-by-member copies between the local and the wire task. Pure.
mgrclient::Task toWireTask(const task::Task& local);
task::Task toLocalTask(const mgrclient::Task& wire);

}  // namespace cmd
