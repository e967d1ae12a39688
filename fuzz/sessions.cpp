// sessions.cpp: whole sessions with a peer that sends the input, over the network in memory.
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>

#include "fuzz/fuzz.h"
#include "include/fetchrig.h"
#include "ringtone/ringtone.h"
#include "tests/scenario/network.h"
#include "tests/support/temp_dir.h"

using namespace fetchrig;
using scenario::net;

namespace {

constexpr char next_connection = '\x1e', next_piece = '\x1f', other_port = '\x1d';

// Takes the connections in the order in which they are made. On each it sends a piece at once (over datagrams, as the
// answer to the first one), and each other piece when the client has sent a request or part of one; then it closes.
class peer : public scenario::peers {
 public:
  explicit peer(std::string_view input) : input_(input) {}

  std::shared_ptr<scenario::link> accept(const scenario::endpoint&, bool datagrams) override {
    if (input_.empty()) return nullptr;
    const auto way = std::make_shared<scenario::link>();
    ways_.emplace_back(way, fuzz::next_part(input_, next_connection));
    if (!datagrams) send(*way, ways_.back().second);
    return way;
  }
  void play() override {
    for (auto& [way, pieces] : ways_) {
      for (; !way->received.empty(); way->received.pop_front())
        for (long left = way->datagrams ? 1 : num_requests(way->received.front().bytes); left > 0; --left)
          send(*way, pieces);
    }
  }

 private:
  // Of those whose answers were there before them, several arrive at once.
  static long num_requests(std::string_view bytes) {
    constexpr std::string_view end = "\r\n\r\n";
    long count = 0;
    for (std::size_t at = 0; (at = bytes.find(end, at)) != bytes.npos; at += end.size()) ++count;
    return std::max(count, 1L);
  }
  static void send(scenario::link& way, std::string_view& pieces) {
    const std::string piece(fuzz::next_part(pieces, next_piece));
    const scenario::endpoint from = {"10.0.0.1", piece.starts_with(other_port) ? 1025 : 1024};
    if (!piece.empty()) way.on_way.push_back({piece, from});
    way.ended = pieces.empty() && !way.datagrams;
  }
  std::string_view input_;
  std::deque<std::pair<std::shared_ptr<scenario::link>, std::string_view>> ways_;
};

// Made twice and compared: what it returns, its record, and what else it tells in `seen`.
using call = std::function<int(dl_result* result, std::string& seen)>;

// The number of a status line, even a negative one of up to two digits, and of an FTP reply is told as it was sent,
// whatever pieces it came in.
bool is_stated(int code, std::string input) {
  if (code >= 100) return code <= 999;
  if (code >= -19 && code < 0 && code != DL_ERR_PORT) return true;
  std::erase(input, next_piece);
  const bool is_status = code > -100 && input.find(" " + std::to_string(code)) != input.npos;
  return is_status || (code >= 0 && input.find(std::to_string(1000 + code).substr(1) + " ") != input.npos);
}

// The content of a file that is removed now.
std::string take_file(const char* path) {
  const std::string content = std::filesystem::exists(path) ? "=" + test::read_file(path) : "none";
  unlink(path);
  return content;
}

std::string played(std::string_view input, scenario::delivery pieces, const call& one) {
  constexpr int64_t longest_us = int64_t{60} * 1000000;
  peer other(input);
  net.start(other, {.pieces = pieces});
  net.hosts = {{"a.test", {"10.0.0.1"}}, {"b.test", {"10.0.0.2", "fe80::2"}}};
  dl_result result = {};
  std::string seen;
  const int lowest_free = dup(0);
  close(lowest_free);
  const int rc = one(&result, seen);
  FUZZ_CHECK(rc == 0 ? result.code == 0 : rc == -1 && is_stated(result.code, std::string(input)));
  FUZZ_CHECK(net.failure.empty() && net.num_open() == 0 && net.clock_us - net.noon_us < longest_us);
  net.stop();
  FUZZ_CHECK(dup(0) == lowest_free);
  close(lowest_free);
  const std::string file = take_file("got");
  FUZZ_CHECK(rc == 0 || file == "none");
  return std::to_string(rc) + " " + std::to_string(result.code) + " " + result.message + "\n" + seen + file;
}

// However the bytes of a stream are cut, the call comes to the same.
void play(std::string_view input, const call& one) {
  const std::string whole = played(input, scenario::delivery::as_sent, one);
  FUZZ_CHECK(played(input, scenario::delivery::byte_by_byte, one) == whole);
}

struct transfer {
  const char* url;
  const char* proxy = nullptr;
  int mode = 0;  // of an upload
  uint32_t limit = 0;
};

void play(std::string_view input, const transfer& one) {
  test::write_file("local", test::make_bytes(700));
  play(input, [&](dl_result* result, std::string& seen) {
    const dl_request asked = {one.url, fuzz::user, fuzz::secret, one.proxy};
    const char* headers = "Content-Type: multipart/form-data; boundary=XyZ\r\n";
    seen.resize(DL_REDIRECT_SIZE);
    if (one.mode == 0) return dl_download(&asked, "got", seen.data(), result);
    return dl_upload(&asked, "local", "f", seen.data(), result, headers, one.mode, one.limit);
  });
}

// The ring for a call: a file of the format that the phone plays, once it is whole; else none.
int fetch_ring(dl_result*, std::string& seen) {
  const std::string_view format("WAVEfmt \x12\0\0\0\x07\0\x01\0\x40\x1f\0\0\x40\x1f\0\0\x01\0", 26);
  int32_t number = 0;
  char path[64] = {};
  const int comes = dl_distinctive_ringtone_download("http://a.test/", nullptr, &number, path, sizeof path);
  seen = take_file(path);
  FUZZ_CHECK(comes == 1 ? seen.substr(std::min<std::size_t>(seen.size(), 9), 26) == format : seen == "none");
  return 0;
}

const std::string whole_body = "HTTP/1.1 200 OK\r\n\r\n";

// The same with today's habits on, but without connections that outlive an input.
void play_today(std::string_view input, const transfer& one) {
  dl_set_extras(DL_EXTRAS_RECOMMENDED);
  dl_set_extra(DL_EXTRA_KEPT_CONNECTIONS, 0);
  play(input, one);
  dl_set_extras(DL_EXTRAS_NONE);
}

// clang-format off
constexpr const char* login_proxy = "http://u:p%40@b.test:3128";

const fuzz::registration plain_targets[] = {
    {"http_get",      [](auto input) { play(input, {"http://a.test/f"}); }},
    {"http_proxied",  [](auto input) { play(input, {"http://a.test/f", "http://b.test:3128"}); }},
    {"http_put",      [](auto input) { play(input, {"http://a.test/f", nullptr, DL_HTTP_PUT}); }},
    {"http_form",     [](auto input) { play(input, {"http://a.test/f", nullptr, DL_HTTP_POST}); }},
    {"http_today",    [](auto input) { play_today(input, {"http://a.test/f"}); }},
    {"http_today_put", [](auto input) { play_today(input, {"http://a.test/f", nullptr, DL_HTTP_PUT}); }},
    {"http_proxy_login", [](auto input) { play_today(input, {"http://a.test/f", login_proxy}); }},
    {"https_tunnel",  [](auto input) { play_today(input, {"https://a.test/f", login_proxy}); }},
    {"ftp_today",     [](auto input) { play_today(input, {"ftp://a.test/f"}); }},
    {"tftp_today",    [](auto input) { play_today(input, {"tftp://a.test/f"}); }},
    {"tftp_today_put", [](auto input) { play_today(input, {"tftp://a.test/f", nullptr, DL_FTP_STORE}); }},
    {"https_records", [](auto input) { play(input, {"https://a.test/f"}); }},
    {"ftp_get",       [](auto input) { play(input, {"ftp://a.test/f"}); }},
    {"ftp_store",     [](auto input) { play(input, {"ftp://[fe80::2]", nullptr, DL_FTP_STORE, DL_FTP_LIMIT_STORE}); }},
    {"ftp_append",    [](auto input) { play(input, {"ftp://a.test", nullptr, DL_FTP_APPEND, DL_FTP_LIMIT_STOP}); }},
    {"tftp_get",      [](auto input) { play(input, {"tftp://a.test/f"}); }},
    {"tftp_put",      [](auto input) { play(input, {"tftp://a.test/f", nullptr, DL_FTP_STORE}); }},
    {"ring",          [](auto input) { play(input, fetch_ring); }},
    {"wave",          [](auto input) { play(whole_body + std::string(input), fetch_ring); }},
};
// clang-format on

// Header lines and body; closes the session.
std::string read_session(dl_http_session* session) {
  std::string seen(session->headers ? session->headers : "", session->headers_len);
  FUZZ_CHECK(seen.find("\r\n") == seen.npos);
  char buffer[300];
  dl_result result = {};
  int count = 0;
  while ((count = dl_http_read(session, buffer, sizeof buffer, &result)) > 0)
    seen.append(buffer, static_cast<std::size_t>(count));
  FUZZ_CHECK((count < 0) == (result.code != 0));
  seen += std::to_string(dl_http_body_end(session));
  dl_http_close(session);
  return seen;
}

}  // namespace

// A list of logins, or one of the kind that the first byte tells.
FUZZ_TARGET(http_logins) {
  const uint32_t type = input.empty() ? 0 : input[0] & 3;
  play(input.substr(std::min<std::size_t>(input.size(), 1)), [&](dl_result* result, std::string& seen) {
    const dl_http_request asked = {DL_METHOD_POST, "http://a.test/f", fuzz::user, fuzz::secret,
                                   nullptr,        nullptr,           "x"};
    const dl_http_request_ex extended = {&asked, type};
    const dl_auth_info known[] = {{"a", fuzz::secret}, {"b", fuzz::secret}};
    dl_http_session* session = nullptr;
    seen.resize(DL_REDIRECT_SIZE);
    const int rc = type == 1 ? dl_http_post_multi_auth(&session, &asked, known, 2, seen.data(), result)
                             : dl_http_open_ex(&session, &extended, seen.data(), result);
    FUZZ_CHECK((rc == 0) == (session != nullptr));
    if (session) seen += read_session(session);
    return rc;
  });
}
