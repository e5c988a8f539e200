/*
 * Turns the manager's records into compact JSON and reads the manager's answers back. Every
 * encoder builds its text through base::JsonWriter, writing each member under a fixed key in a
 * fixed order. writeTask is the one place the Task shape is written, so the standalone Task text
 * and the "task" member inside a push request come out identical. The decoders fill a fresh record
 * through base::ObjectReader, and its status() carries any failure into the Result's error.
 */
#include "mgrclient/wire.h"

#include "base/json_read.h"
#include "base/json_writer.h"

namespace mgrclient {
namespace {

// Writes into the caller's writer rather than returning text. This lets encodeTask and the push
// request share it, and lets the push embed the object partway through its own output.
void writeTask(base::JsonWriter& w, const Task& t) {
  w.beginObject()
      .key("id")
      .string(t.ID)
      .key("executor")
      .string(t.Executor)
      .key("createdAt")
      .time(t.CreatedAt)
      .key("finishedAt")
      .time(t.FinishedAt)
      .key("content")
      .string(t.Content)
      .key("score")
      .integer(t.Score)
      .key("status")
      .integer(t.Status)
      .key("errMsg")
      .string(t.ErrMsg)
      .endObject();
}

// The three requests that carry identity, timestamp and signature only.
template <class R>
std::string encodeSigned(const R& r) {
  base::JsonWriter w;
  w.beginObject()
      .key("identity")
      .string(r.Identity)
      .key("timestamp")
      .integer(r.Timestamp)
      .key("signature")
      .string(r.Signature)
      .endObject();
  return w.take();
}

}  // namespace

std::string encodeTask(const Task& task) {
  base::JsonWriter w;
  writeTask(w, task);
  return w.take();
}

// Written out by hand rather than through encodeSigned because rewardAddress sits between identity
// and timestamp, and key order is part of the wire form.
std::string encodeRequest(const RegisterAgentRequest& r) {
  base::JsonWriter w;
  w.beginObject()
      .key("identity")
      .string(r.Identity)
      .key("rewardAddress")
      .string(r.RewardAddress)
      .key("timestamp")
      .integer(r.Timestamp)
      .key("signature")
      .string(r.Signature)
      .endObject();
  return w.take();
}

std::string encodeRequest(const HeartbeatRequest& r) { return encodeSigned(r); }

std::string encodeRequest(const PullTaskRequest& r) { return encodeSigned(r); }

std::string encodeRequest(const PushTaskResultRequest& r) {
  base::JsonWriter w;
  // The signed fields are written before "task" and the signature after it, matching the declared
  // member order of PushTaskResultRequest.
  w.beginObject().key("identity").string(r.Identity).key("timestamp").integer(r.Timestamp);
  // The same writer as encodeTask, so the member is byte for byte the text
  // whose digest the push signs.
  w.key("task");
  writeTask(w, r.Task);
  w.key("signature").string(r.Signature).endObject();
  return w.take();
}

// Both a parse failure and a shape failure are returned as the reader's own error, without a
// prefix. Data stays a raw JSON value, so its contents are only checked by whoever reads it later.
base::Result<Response> decodeResponse(std::string_view body) {
  auto value = base::parseJson(body);
  if (!value) return base::fail(value.error());
  Response r;
  auto s = base::ObjectReader(*value, "Response")
               .int64("code", r.Code)
               .text("msg", r.Msg)
               .text("requestID", r.RequestID)
               .any("data", r.Data)
               .status();
  if (!s) return base::fail(s.error());
  return r;
}

// Takes an already parsed value rather than text, so a caller can hand over one member of a larger
// document.
base::Result<Task> decodeTask(const nlohmann::json& value) {
  Task t;
  auto s = base::ObjectReader(value, "Task")
               .text("id", t.ID)
               .text("executor", t.Executor)
               .time("createdAt", t.CreatedAt)
               .time("finishedAt", t.FinishedAt)
               .text("content", t.Content)
               .int64("score", t.Score)
               .int64("status", t.Status)
               .text("errMsg", t.ErrMsg)
               .status();
  if (!s) return base::fail(s.error());
  return t;
}

}  // namespace mgrclient
