// SPDX-License-Identifier: MIT
// proxy_route.h: the way through an HTTP proxy: requests for http URLs name them whole (RFC 9112 section 3.2.2), https
// servers are reached by CONNECT (RFC 9110 section 9.3.6) and checked as if the proxy were not there. The proxy's
// login is in its URL, "http://user:password@host:port", and is for the proxy alone. One thread at a time per route.
#ifndef FETCHRIG_HTTP_EXTRA_PROXY_ROUTE_H
#define FETCHRIG_HTTP_EXTRA_PROXY_ROUTE_H

#include "core/url.h"
#include "http/extra/http_login.h"
#include "http/http_session.h"

namespace fetchrig {

class proxy_route {
 public:
  // Parses the proxy's URL. Returns 0 or a negative code: DL_ERR_URL also for a proxy that is to be spoken to over TLS.
  [[nodiscard]] int open(const char* proxy_url);

  // Connects the empty session for a request of the URL. Returns 0, a negative code, or the status of 400 and above
  // with which the proxy refuses CONNECT.
  [[nodiscard]] int connect(http_channel& channel, const dl_url& url);

  // Completes a request that goes the way of the last connection. Returns 0 or a negative code.
  [[nodiscard]] int complete(http_msg& message, const dl_url& url);

  // Of a response: whether the proxy wants a login that it may get; chooses it; checks the proxy's proof.
  bool is_asked_for_login(int status) const { return !is_tunnel_ && wants_login(status); }
  [[nodiscard]] int choose(const char* headers);
  [[nodiscard]] int check(const char* headers) { return is_tunnel_ ? 0 : login_.check(headers); }

 private:
  bool wants_login(int status) const;
  int connect_to_proxy(http_channel& channel);
  int open_tunnel(http_channel& channel, const dl_url& url);
  int ask_for_tunnel(http_channel& channel, const std::string& target);
  int read_answer(http_channel& channel);

  unique_url proxy_;
  http_login login_{proxy_fields};
  bool is_tunnel_ = false;
  uint32_t logins_ = 0;  // that answered a challenge
};

}  // namespace fetchrig
#endif
