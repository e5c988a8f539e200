// The manager's wire records: the four requests, the manager's Task and the
// response envelope, with their JSON forms. Members are written in the order
// declared here, under the keys named beside them, every member always; the
// push signature covers the encoded Task, so encodeTask is byte-exact.
// All functions are pure and thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/time.h"

namespace mgrclient {

// The manager's task.
struct Task {
  std::string ID;         // "id"
  std::string Executor;   // "executor"
  base::Time CreatedAt;   // "createdAt"
  base::Time FinishedAt;  // "finishedAt"
  std::string Content;    // "content": the prompt
  int64_t Score = 0;      // "score"
  int64_t Status = 0;     // "status"
  std::string ErrMsg;     // "errMsg"

  friend bool operator==(const Task&, const Task&) = default;
};

struct RegisterAgentRequest {
  std::string Identity;       // "identity"
  std::string RewardAddress;  // "rewardAddress"
  int64_t Timestamp = 0;      // "timestamp"
  std::string Signature;      // "signature"
};

struct HeartbeatRequest {
  std::string Identity;   // "identity"
  int64_t Timestamp = 0;  // "timestamp"
  std::string Signature;  // "signature"
};

struct PullTaskRequest {
  std::string Identity;   // "identity"
  int64_t Timestamp = 0;  // "timestamp"
  std::string Signature;  // "signature"
};

struct PushTaskResultRequest {
  std::string Identity;   // "identity"
  int64_t Timestamp = 0;  // "timestamp"
  mgrclient::Task Task;   // "task"
  std::string Signature;  // "signature"
};

// The manager's answer envelope. Only Data is ever looked at (by a pull).
struct Response {
  int64_t Code = 0;       // "code"
  std::string Msg;        // "msg"
  std::string RequestID;  // "requestID"
  nlohmann::json Data;    // "data": any JSON value, null when absent
};

// JSON texts of the records, compact, members in declared order:
//   {"id":"..","executor":"..","createdAt":"..","finishedAt":"..",
//    "content":"..","score":0,"status":0,"errMsg":".."}
std::string encodeTask(const Task& task);
std::string encodeRequest(const RegisterAgentRequest& r);
std::string encodeRequest(const HeartbeatRequest& r);
std::string encodeRequest(const PullTaskRequest& r);
std::string encodeRequest(const PushTaskResultRequest& r);

// Reads an answer body into a fresh Response. Errors are the reader's
// ("json: unexpected end of input", "json: cannot read text into integer
// member code", ...). A body of "null" gives an empty Response.
base::Result<Response> decodeResponse(std::string_view body);

// Reads a Task from a JSON value (null gives an empty Task). Errors name the
// member: "json: cannot read number 1.5 into integer member score".
base::Result<Task> decodeTask(const nlohmann::json& value);

}  // namespace mgrclient
