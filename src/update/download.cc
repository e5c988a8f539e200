#include "update/download.h"

#include "platform/http.h"

namespace update {

base::Result<std::string> httpDownload(const std::string& url, const DownloadLimits& limits) {
  platform::HttpOptions options;
  options.maxBodyBytes = limits.maxBytes;
  options.stallTimeout = limits.stall;
  options.totalTimeout = limits.total;
  options.minRate = limits.minRate;
  options.rateWindow = limits.rateWindow;
  platform::HttpClient client(options);
  platform::HttpRequest request;
  request.method = "GET";
  request.url = url;
  auto response = client.perform(request);
  if (!response) return base::fail(response.error());
  if (response->status != 200) {
    return base::failf("bad http status from {}: {}", url, response->statusLine);
  }
  return std::move(response->body);
}

}  // namespace update
