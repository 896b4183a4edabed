// The web service's front: accepts connections itself and reads each
// request's head (request line and headers) on one thread for all clients,
// so a client that sends its head slowly occupies no worker. Only a request
// whose head has arrived whole goes to a worker thread, which serves it with
// the routes registered on this server (httplib's request processing).
//
// What one client can hold:
//  - the head must arrive whole within |header_deadline_ms| of the
//    connection's start (a kept-alive connection: within |idle_ms| + that
//    after its previous answer), and be at most |max_header_bytes| long;
//    otherwise the connection is closed;
//  - at most |max_per_address| connections per client address, and at most
//    |max_clients| in all. A new client always gets in: at either cap the
//    oldest connection still waiting for its head (of that address, or of
//    the address holding most) is closed to make room. A client whose head
//    arrives at once is thus served however many slow ones are open;
//  - |max_workers| requests are served at once; complete requests beyond
//    that wait for a worker.
//
// Thread: configure (routes, timeouts, Bind) on the starting thread, then
// Serve() on the thread that should run the front; Shutdown() from any
// thread ends Serve(). Errors: Serve() returns false when the listening
// socket fails.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace tovu::service {

struct GuardLimits {
  int header_deadline_ms = 3000;
  int idle_ms = 2000;
  size_t max_header_bytes = 16 * 1024;
  size_t max_per_address = 64;
  size_t max_clients = 256;
  size_t max_workers = 128;
};

// A TLS server context with |cert_pem| (chain) and |key_pem|, TLS 1.2 or
// newer; nullptr when they cannot be loaded or do not match. Free with
// SSL_CTX_free.
SSL_CTX* LoadTlsContext(const std::string& cert_pem, const std::string& key_pem);

// Listening sockets handed over by the desktop's service manager (socket
// activation: LISTEN_PID is this process and LISTEN_FDS counts descriptors
// from 3 on), in the order its socket unit lists them; empty when none. The
// two variables are removed so no child takes them for its own.
std::vector<int> InheritedSockets();

class GuardedServer : public httplib::Server {
 public:
  // |tls| (not owned, outlives the server): the connections speak TLS with
  // this context; nullptr: plain HTTP.
  GuardedServer(const GuardLimits& limits, SSL_CTX* tls);
  ~GuardedServer() override;

  // Binds |host|:|port| (0: a free port). The port, or -1.
  int Bind(const std::string& host, int port);
  // Serves on a listening socket made by someone else (the desktop's
  // service manager, see InheritedSockets); takes ownership. Its port, or -1
  // when |fd| is no listening TCP socket.
  int Adopt(int fd);
  bool Serve();
  void Shutdown();

 private:
  struct Front;
  friend struct Front;
  // Serves the requests of one connection whose head has arrived; see the
  // .cc file.
  bool ServeRequest(httplib::Stream& stream, bool close_connection, bool* connection_closed,
                    void* ssl);

  GuardLimits limits_;
  SSL_CTX* tls_;
  std::unique_ptr<Front> front_;
};

}  // namespace tovu::service
