/*
 * Answers HTTPS requests from a table of replies on one background thread. The constructor makes
 * the certificates, binds a loopback port and starts the thread; if a step fails, ok() is false
 * and no thread runs, so callers test ok() before using the address. The thread handles one
 * connection at a time: it reads the request head, records it, looks up the path, writes the reply
 * and closes. The mutex guards the recorded head, which the test thread reads while the server may
 * be writing it.
 */
#pragma once

// A small HTTPS server on 127.0.0.1 for the update check's tests: a test
// certificate authority and a server certificate for 127.0.0.1 are made with
// the openssl tool in a temporary folder; each path answers a canned reply.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "kestrabel/testing/temp_folder.hpp"

namespace kestrabel::shell::testing {

using ::kestrabel::testing::TempFolder;

struct CannedReply {
  int status = 200;
  std::string body;
  std::string location;  // a Location header when set
};

class HttpsServer {
 public:
  // `replies` maps a request path to its reply; other paths answer 404.
  explicit HttpsServer(std::map<std::string, CannedReply> replies) : replies_(std::move(replies)) {
    // This applies to the whole process. A write to a client that has hung up then returns an
    // error instead of ending the test program.
    std::signal(SIGPIPE, SIG_IGN);
    const std::string d = folder_.path().string();
    // Clients match an IP address against the subjectAltName, and the last openssl command reads
    // this file, so it must be written first.
    std::ofstream(folder_.path() / "ext.cnf") << "subjectAltName=IP:127.0.0.1\n";
    // Makes a self-signed authority, then a server key and request, then signs that request with
    // the authority. The steps are joined by &&, so a failing one gives a non-zero status overall.
    const std::string script =
        "cd '" + d + "' && "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem "
        "-days 2 -subj '/CN=Kestrabel test authority' && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr "
        "-subj '/CN=127.0.0.1' && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile ext.cnf";
    ok_ = std::system((script + " >/dev/null 2>&1").c_str()) == 0;
    // Returning here leaves the context null and the listener at -1, which the destructor checks
    // for.
    if (!ok_) return;
    ctx_ = SSL_CTX_new(TLS_server_method());
    ok_ = SSL_CTX_use_certificate_file(ctx_, (d + "/server.pem").c_str(), SSL_FILETYPE_PEM) == 1 &&
          SSL_CTX_use_PrivateKey_file(ctx_, (d + "/server.key").c_str(), SSL_FILETYPE_PEM) == 1;
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so the system picks a free one at bind, and getsockname then reads back
    // which it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ok_ = ok_ && ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(listener_, 8) == 0 &&
          ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    port_ = ntohs(addr.sin_port);
    // Started last, because serve uses the context and the listener set up above.
    if (ok_) thread_ = std::thread([this] { serve(); });
  }

  // The order matters: the flag is set, the shutdown wakes a blocked accept, and the join waits
  // for the thread before the context it uses is freed.
  ~HttpsServer() {
    stopping_ = true;
    if (listener_ >= 0) {
      ::shutdown(listener_, SHUT_RDWR);
      ::close(listener_);
    }
    if (thread_.joinable()) thread_.join();
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
  }
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  bool ok() const { return ok_; }
  int port() const { return port_; }
  std::string ca_file() const { return (folder_.path() / "ca.pem").string(); }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  int requests() const { return requests_; }
  // The head of the last request, as it came.
  std::string last_request() const {
    std::lock_guard lock(mutex_);
    return last_request_;
  }

 private:
  void serve() {
    while (!stopping_) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      // The shutdown in the destructor makes accept fail, which ends the loop here.
      if (fd < 0) return;
      SSL* ssl = SSL_new(ctx_);
      // SSL_free does not close a descriptor attached this way, so it is closed separately below.
      SSL_set_fd(ssl, fd);
      // A failed handshake, such as a client refusing the certificate, skips the reply but still
      // cleans up and goes on to the next connection.
      if (SSL_accept(ssl) == 1) answer(ssl);
      SSL_shutdown(ssl);
      SSL_free(ssl);
      ::close(fd);
    }
  }

  void answer(SSL* ssl) {
    std::string request;
    char buffer[4096];
    // The head may arrive in several reads, so they are joined until the blank line. A request
    // body is not waited for, which suits GET.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) return;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    ++requests_;
    {
      std::lock_guard lock(mutex_);
      last_request_ = request;
    }
    const std::size_t start = request.find(' ') + 1;
    // Takes the text between the first two spaces, so "GET /a HTTP/1.1" gives "/a". A query string
    // would be part of the key and miss the table.
    const std::string path = request.substr(start, request.find(' ', start) - start);
    auto found = replies_.find(path);
    const CannedReply reply = found != replies_.end() ? found->second : CannedReply{404, "not here", ""};
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Canned\r\nContent-Length: " +
                       std::to_string(reply.body.size()) + "\r\nConnection: close\r\n";
    if (!reply.location.empty()) head += "Location: " + reply.location + "\r\n";
    head += "\r\n";
    const std::string all = head + reply.body;
    std::size_t sent = 0;
    while (sent < all.size()) {
      // SSL_write takes an int length, so a chunk is capped at 65536 bytes, and the loop goes on
      // from however much was written.
      const int n = SSL_write(ssl, all.data() + sent, static_cast<int>(std::min<std::size_t>(all.size() - sent, 65536)));
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  TempFolder folder_;
  std::map<std::string, CannedReply> replies_;
  bool ok_ = false;
  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  // Atomic because the serving thread counts while the test thread may read.
  std::atomic<int> requests_{0};
  mutable std::mutex mutex_;
  std::string last_request_;
  std::thread thread_;
};

}  // namespace kestrabel::shell::testing
