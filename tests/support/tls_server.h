// An HTTPS server for tests: a throw-away certificate authority and a server
// certificate for 127.0.0.1 (and localhost, and a host name when given)
// signed by it, both made afresh for each server
// (P-256 keys, valid from an hour ago for a day), and cpp-httplib's
// SSLServer on 127.0.0.1, a free port. The client trusts it only when told
// to: HttpOptions::caFile = server.caFile().
//
//   TlsServer tls;
//   tls.server().Get("/x", handler);   // routes first
//   tls.start();                       // then listen
//
// Thread-safe in the way httplib::Server is: routes before start().
#pragma once

#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

#include "tests/support/run_agent.h"

namespace testsupport {

class TlsServer {
 public:
  // `hostName`: one more name the certificate is good for, for a client
  // that reaches the server through a tunnel under that name.
  explicit TlsServer(const std::string& hostName = "");
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  httplib::Server& server() { return *server_; }
  void start();  // binds and waits until it listens
  int port() const { return port_; }
  std::string url() const;                               // "https://127.0.0.1:PORT"
  const std::string& caFile() const { return caFile_; }  // PEM of the authority

 private:
  TempDir dir_;
  std::string caFile_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace testsupport
