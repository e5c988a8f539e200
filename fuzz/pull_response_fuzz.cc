// The manager's answer to a task pull, as a 200 JSON body: the envelope, the
// task under its data, and the way back out (local task, wire task, the push
// body whose "task" member the push signs).
#include "base/json_read.h"
#include "base/json_writer.h"
#include "cmd/signed_requests.h"
#include "fuzz_util.h"
#include "mgrclient/exchange.h"
#include "mgrclient/mgr_client.h"
#include "mgrclient/wire.h"

namespace {

// The exchange reads a JSON answer into the same envelope that
// decodeResponse gives. Only run for bodies that decode: a failed decode
// logs a line per try, which would flood the run.
void checkExchangeAgrees(const std::string& body, const mgrclient::Response& envelope) {
  const mgrclient::SendFn send =
      [&](const platform::HttpRequest&) -> base::Result<platform::HttpResponse> {
    platform::HttpResponse r;
    r.status = 200;
    r.statusLine = "200 OK";
    r.contentType = "application/json; charset=utf-8";
    r.body = body;
    return r;
  };
  mgrclient::ExchangeOptions options;
  options.attempts = 1;
  options.sleep = [](std::chrono::nanoseconds) {};
  options.randomBelow = [](int64_t) -> int64_t { return 0; };
  auto answer = mgrclient::exchange(send, "http://127.0.0.1/v1/ollama/tasks/pull", "{}", options);
  FUZZ_CHECK(answer.has_value());
  FUZZ_CHECK(answer->envelope.Code == envelope.Code);
  FUZZ_CHECK(answer->envelope.Msg == envelope.Msg);
  FUZZ_CHECK(answer->envelope.RequestID == envelope.RequestID);
  // Compared as text: nlohmann's own comparison recurses, and data may be
  // nested thousands of levels deep.
  auto got = base::encodeJsonValue(answer->envelope.Data);
  auto want = base::encodeJsonValue(envelope.Data);
  FUZZ_CHECK(got.has_value() && want.has_value() && *got == *want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(fuzz::asText(data, size));
  auto envelope = mgrclient::decodeResponse(body);
  if (!envelope) {
    FUZZ_CHECK(envelope.error().text().starts_with("json: "));
    return 0;
  }
  checkExchangeAgrees(body, *envelope);

  auto wire = mgrclient::taskFromPullData(envelope->Data);
  if (!wire) return 0;

  // The task loop keeps a local copy and pushes a wire copy of it back.
  const task::Task local = cmd::toLocalTask(*wire);
  const mgrclient::Task back = cmd::toWireTask(local);
  FUZZ_CHECK(back == *wire);

  // What the agent writes it reads back the same.
  const std::string text = mgrclient::encodeTask(back);
  auto value = base::parseJson(text);
  FUZZ_CHECK(value.has_value());
  auto reread = mgrclient::decodeTask(*value);
  FUZZ_CHECK(reread.has_value());
  FUZZ_CHECK(*reread == back);

  // The push body holds the task text byte for byte, so the manager can
  // recompute the signed digest from what it receives.
  mgrclient::PushTaskResultRequest push;
  push.Identity = "identity";
  push.Timestamp = 1700000000;
  push.Task = back;
  push.Signature = "signature";
  const std::string pushBody = mgrclient::encodeRequest(push);
  FUZZ_CHECK(pushBody.find("\"task\":" + text + ",\"signature\":") != std::string::npos);
  auto pushValue = base::parseJson(pushBody);
  FUZZ_CHECK(pushValue.has_value());
  FUZZ_CHECK(nlohmann::json::accept(pushBody));
  return 0;
}
