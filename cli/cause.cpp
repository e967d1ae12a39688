// SPDX-License-Identifier: MIT
// cause.cpp: from the library's codes and causes to words.
#include "cause.h"

#include <errno.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <string.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <span>

#include "hashed_directory.h"
#include "options.h"
#include "source.h"

namespace fetchrig::cli {
namespace {

std::string within_limit() {
  return " within " + std::to_string(wait_limit_s()) + " s";
}

std::string in_quotes(std::string_view text) {
  return "\"" + printable(text) + "\"";
}

bool is_time_out(int error) {
  return error == 0 || error == ETIMEDOUT || error == EAGAIN || error == EINPROGRESS;
}

// What is wrong with the directories of trusted CAs, where that can be seen.
std::string ca_directory_remark() {
  for (const std::string& directory : ca_directories()) {
    if (std::string fault = hashed_directory_fault(directory); !fault.empty()) return fault;
  }
  return "";
}

std::string host_words(const dl_cause_info& cause) {
  return "host not found: " + printable(gai_strerror(cause.number));
}

std::string connect_words(const dl_cause_info& cause) {
  if (cause.number == 0) return "no connection" + within_limit();
  return cause.number == ECONNREFUSED ? "connection refused"
                                      : std::string("no connection: ") + strerror(cause.number);
}

std::string tls_words(const dl_cause_info& cause) {
  const unsigned long error = static_cast<std::uint32_t>(cause.number);
  const int reason = ERR_GET_LIB(error) == ERR_LIB_SSL ? ERR_GET_REASON(error) : 0;
  const bool other_protocol = reason == SSL_R_WRONG_VERSION_NUMBER || reason == SSL_R_HTTP_REQUEST;
  return "TLS failed: " + printable(cause.text) + (other_protocol ? ", is there a TLS server?" : "");
}

// OpenSSL's name for an alert starts with the TLS version; a few lack the word behind it.
std::string alert_words(const dl_cause_info& cause) {
  constexpr std::string_view mark = " alert ";
  const std::string_view name = cause.text;
  const std::size_t at = name.find(mark);
  if (at == name.npos) return tls_words(cause);
  std::string words = "the server ended TLS with the alert " + in_quotes(name.substr(at + mark.size()));
  // Before TLS 1.3 the lack of a certificate had no alert of its own.
  if (cause.number == SSL_AD_CERTIFICATE_REQUIRED) words += ", it needs a client certificate (--cert)";
  if (cause.number == SSL_AD_HANDSHAKE_FAILURE) words += ", it may need a client certificate (--cert)";
  return words;
}

std::string handshake_words(const dl_cause_info& cause) {
  if (cause.number == ETIMEDOUT) return "no answer to the TLS handshake" + within_limit();
  return "the server closed the connection during the TLS handshake";
}

std::string chain_words(const dl_cause_info& cause) {
  const char* reason = chain_reason(cause.number);
  const std::string told = reason ? reason : "OpenSSL's error " + std::to_string(cause.number);
  return "the server's certificate is not trusted: " + told + ca_directory_remark();
}

std::string server_name_words(const dl_cause_info&) {
  return "the server's certificate does not name this host";
}

std::string ca_words(const dl_cause_info& cause) {
  return "the trusted CAs cannot be loaded: " + printable(cause.text);
}

std::string key_words(const dl_cause_info&) {
  return "the client certificate's private key cannot be read (a pass phrase comes from "
         "FETCHRIG_KEY_PASSPHRASE)";
}

std::string certificate_words(const dl_cause_info&) {
  return "the client certificate cannot be read";
}

std::string wait_words(const dl_cause_info& cause) {
  return is_time_out(cause.number) ? "no answer" + within_limit()
                                   : std::string("waiting failed: ") + strerror(cause.number);
}

std::string send_words(const dl_cause_info& cause) {
  if (is_time_out(cause.number)) return "the server took nothing more" + within_limit();
  return std::string("the server closed the connection while data were sent: ") + strerror(cause.number);
}

std::string broken_words(const dl_cause_info& cause) {
  if (cause.number == ETIMEDOUT) return "no answer" + within_limit();
  return cause.number == 0 ? "the connection broke"
                           : std::string("the connection broke: ") + strerror(cause.number);
}

std::string silent_words(const dl_cause_info&) {
  return "the server closed the connection without an answer";
}

std::string no_http_words(const dl_cause_info&) {
  return "the server's answer is not HTTP";
}

std::string no_reply_words(const dl_cause_info&) {
  return "the server closed the connection without a whole FTP reply";
}

std::string long_reply_words(const dl_cause_info&) {
  return "the server's FTP reply is too long";
}

std::string file_cut_words(const dl_cause_info&) {
  return "the connection ended before the whole file had come";
}

std::string reply_words_of(const dl_cause_info& cause) {
  return "the server answered " + printable(cause.text);
}

std::string header_cut_words(const dl_cause_info&) {
  return "the server's answer ends inside its header";
}

std::string no_target_words(const dl_cause_info&) {
  return "the server redirects without a target";
}

std::string challenge_words(const dl_cause_info&) {
  return "the server asks for a kind of login that is not supported";
}

std::string tftp_words(const dl_cause_info& cause) {
  return "the server answered " + in_quotes(cause.text) + " (TFTP error " + std::to_string(cause.number) +
         ")";
}

// The steps of a transfer in which a cause can end it.
enum step : unsigned { looking_up = 1, connecting = 2, talking = 4 };

// Which numbers of a cause say that a wait took too long.
enum class limits { none, by_errno, zero_too };

struct cause_entry {
  dl_cause cause;
  unsigned steps;
  std::string (*words)(const dl_cause_info& cause);
  exit_status status;
  limits by_number = limits::none;
  outlook later = outlook::stays;
};
constexpr cause_entry causes[] = {
    {DL_CAUSE_HOST, looking_up, host_words, exit_unreachable, limits::none, outlook::may_pass},
    {DL_CAUSE_CONNECT, connecting, connect_words, exit_unreachable, limits::zero_too, outlook::may_pass},
    {DL_CAUSE_TRUSTED_CAS, connecting, ca_words, exit_tls},
    {DL_CAUSE_CLIENT_CERT, connecting, certificate_words, exit_tls},
    {DL_CAUSE_CLIENT_KEY, connecting, key_words, exit_tls},
    {DL_CAUSE_HANDSHAKE_ENDED, connecting, handshake_words, exit_tls, limits::by_errno, outlook::may_pass},
    {DL_CAUSE_CHAIN, connecting, chain_words, exit_tls},
    {DL_CAUSE_SERVER_NAME, connecting, server_name_words, exit_tls},
    {DL_CAUSE_TLS, connecting | talking, tls_words, exit_tls},
    {DL_CAUSE_TLS_ALERT, connecting | talking, alert_words, exit_tls},
    {DL_CAUSE_WAIT, talking, wait_words, exit_protocol, limits::zero_too, outlook::may_pass},
    {DL_CAUSE_SEND, talking, send_words, exit_protocol, limits::zero_too, outlook::may_pass},
    {DL_CAUSE_BROKEN, talking, broken_words, exit_protocol, limits::by_errno, outlook::may_pass},
    {DL_CAUSE_SILENT, talking, silent_words, exit_protocol, limits::none, outlook::may_pass},
    {DL_CAUSE_NOT_HTTP, talking, no_http_words, exit_protocol},
    {DL_CAUSE_NO_REPLY, talking, no_reply_words, exit_protocol, limits::none, outlook::may_pass},
    {DL_CAUSE_LONG_REPLY, talking, long_reply_words, exit_protocol},
    {DL_CAUSE_FTP_REPLY, talking, reply_words_of, exit_protocol},
    {DL_CAUSE_FILE_CUT, talking, file_cut_words, exit_protocol, limits::none, outlook::may_pass},
    {DL_CAUSE_HEADER_CUT, talking, header_cut_words, exit_protocol, limits::none, outlook::may_pass},
    {DL_CAUSE_NO_TARGET, talking, no_target_words, exit_protocol},
    {DL_CAUSE_CHALLENGE, talking, challenge_words, exit_login},
    {DL_CAUSE_TFTP_ERROR, talking, tftp_words, exit_refused},
};

// An FTP reply, or in its place what the library says of the limit. A reply that begins with 4 is for now only.
verdict reply_verdict(std::string_view line) {
  if (line.starts_with("exceed max")) return {"", exit_too_large};
  if (line.starts_with("530")) return {"", exit_login};
  if (line.starts_with("4")) return {"", exit_refused, outlook::may_pass};
  return {"", line.starts_with("5") ? exit_refused : exit_protocol};
}

verdict verdict_on(const cause_entry& entry, const dl_cause_info& cause) {
  const bool timed = entry.by_number != limits::none && is_time_out(cause.number) &&
                     (cause.number != 0 || entry.by_number == limits::zero_too);
  if (timed) return {entry.words(cause), exit_timeout, outlook::may_pass};
  verdict told = {entry.words(cause), entry.status, entry.later};
  if (entry.cause == DL_CAUSE_FTP_REPLY) {
    const verdict by_reply = reply_verdict(cause.text);
    told.status = by_reply.status;
    told.later = by_reply.later;
  }
  return told;
}

// The library's last cause when it belongs to one of the steps.
std::optional<verdict> cause_in(unsigned steps) {
  dl_cause_info cause = {};
  dl_last_cause(&cause);
  for (const cause_entry& entry : causes) {
    if (entry.cause == cause.cause && (entry.steps & steps)) return verdict_on(entry, cause);
  }
  return std::nullopt;
}

constexpr int proxy_login = 407;

struct status_word {
  int status;
  const char* words;
};
constexpr status_word status_words[] = {
    {204, "no content"},
    {300, "multiple choices"},
    {303, "see other"},
    {304, "not modified"},
    {307, "temporary redirect"},
    {308, "permanent redirect"},
    {400, "bad request"},
    {403, "forbidden"},
    {404, "not found"},
    {405, "method not allowed"},
    {407, "the proxy wants a login, in its URL: http://USER:PASSWORD@HOST"},
    {408, "request time-out"},
    {409, "conflict"},
    {411, "length required"},
    {413, "content too large"},
    {416, "range not satisfiable"},
    {429, "too many requests"},
    {500, "server error"},
    {501, "not implemented"},
    {502, "bad gateway"},
    {503, "service unavailable"},
    {504, "gateway time-out"},
};

constexpr status_word reply_words[] = {
    {421, "service not available"},
    {425, "no data connection"},
    {426, "transfer aborted"},
    {450, "file busy"},
    {452, "no space left"},
    {550, "not found or not permitted"},
    {552, "no space left for this user"},
    {553, "name not allowed"},
};

std::string words_of_status(const location& where, int status) {
  const auto known = where.is_http() ? std::span<const status_word>(status_words) : reply_words;
  const auto entry = std::find_if(known.begin(), known.end(),
                                  [&](const status_word& each) { return each.status == status; });
  const std::string words = "the server answered " + std::to_string(status);
  return entry == known.end() ? words : words + " (" + entry->words + ")";
}

// The server wanted a login, or did not take the one it was given.
bool is_about_login(const location& where, const dl_result& result) {
  constexpr int unauthorised = 401;
  switch (result.code) {
    case unauthorised:
      return where.is_http();
    case DL_ERR_AUTH:
      return !connection_trouble();
    case DL_ERR_FTP_USER:
    case DL_ERR_FTP_PASS:
      return true;
    default:
      // A challenge that the server broke off, or never made.
      return result.code < 0 && result.code != DL_ERR_CONNECT && result.code != DL_ERR_HOST &&
             where.is_http() && dl_http_last_status() == unauthorised;
  }
}

std::string login_words(const credentials& login, int code) {
  if (code == DL_ERR_AUTH && dl_http_last_status() == proxy_login)
    return "login refused: the proxy does not take the one in its URL";
  if (!login.user()) return "login needed, --user NAME gives one";
  return std::string("login refused: the server does not take ") +
         (code == DL_ERR_FTP_USER ? "this user name" : "this user name and password");
}

// A status of HTTP, or a reply of FTP that came where the transfer was to begin.
verdict status_verdict(const location& where, int status) {
  const bool passes = where.is_http() ? status >= 500 : status >= 400 && status < 500;
  return {words_of_status(where, status),
          where.is_http() && status == proxy_login ? exit_login : exit_refused,
          passes ? outlook::may_pass : outlook::stays};
}

// The cause of what a call that returned `code` failed in. DL_ERR_HOST also stands for a connection that broke.
std::optional<verdict> cause_of(int code) {
  switch (code) {
    case DL_ERR_HOST:
      return cause_in(looking_up | talking);
    case DL_ERR_CONNECT:
      return cause_in(looking_up | connecting);
    default:
      return cause_in(talking);
  }
}

struct code_entry {
  int code;
  const char* words;  // null: the library's own text
  exit_status status;
  outlook later = outlook::stays;
};
// What codes say by themselves.
constexpr code_entry code_table[] = {
    // This code also stands for a connection that broke, which is no matter of the host's name.
    {DL_ERR_HOST, "the connection broke", exit_protocol, outlook::may_pass},
    {DL_ERR_CONNECT, nullptr, exit_unreachable, outlook::may_pass},
    {DL_ERR_REDIRECTS, "too many redirects", exit_refused},
    {DL_ERR_IPV6_DISABLED, "an IPv6 address needs --ipv6", exit_usage},
    {DL_ERR_REDIRECT_URL, "the redirect's target is no usable URL", exit_protocol},
    {DL_ERR_URL, nullptr, exit_usage},
    {DL_ERR_PARAMETER, nullptr, exit_usage},
    {DL_ERR_SEND, nullptr, exit_protocol},
    {DL_ERR_INVALID_DATA, nullptr, exit_protocol},
    {DL_ERR_READ, nullptr, exit_protocol},
    {DL_ERR_AUTH, nullptr, exit_login},
    {0, nullptr, exit_local_file},
};

std::string library_text(const dl_result& result) {
  const std::string_view message(result.message, strnlen(result.message, sizeof result.message));
  const std::size_t last = message.find_last_not_of(" \r\n");
  return last == message.npos ? "failed" : printable(message.substr(0, last + 1));
}

bool is_beyond_limit(const dl_result& result) {
  return result.code == DL_ERR_READ && std::string_view(result.message).starts_with("exceed max size");
}

verdict limit_verdict() {
  return {
      "the file is larger than the limit of " + std::to_string(size_limit_bytes()) + " bytes (--max-size)",
      exit_too_large};
}

// What the code, the library's own text and its log lines tell where no cause is known.
verdict code_verdict(const dl_result& result) {
  const auto* known = std::find_if(std::begin(code_table), std::end(code_table),
                                   [&](const code_entry& entry) { return entry.code == result.code; });
  verdict told;
  if (known != std::end(code_table)) told = {known->words ? known->words : "", known->status, known->later};
  if (result.code == DL_ERR_FTP_REPLY) told = reply_verdict(result.message);
  if (dl_last_cause(nullptr) == DL_CAUSE_LOCAL_FILE) told.status = exit_local_file;
  if (is_beyond_limit(result)) return limit_verdict();
  if (told.words.empty()) told.words = library_text(result);
  told.words += code_words(result.code);
  const std::string lines = logged_errors();
  if (!lines.empty()) told.words += ": " + lines;
  return told;
}

// How often the library has repeated itself, and waited, until it gave up is its own affair.
bool is_tftp_silence(const location& where) {
  const auto trouble = where.kind == scheme::tftp ? connection_trouble() : std::nullopt;
  return trouble && trouble->status == exit_timeout;
}

verdict transfer_verdict(const location& where, const credentials& login, const dl_result& result) {
  if (result.code >= 100 && !is_about_login(where, result)) return status_verdict(where, result.code);
  std::optional<verdict> known;
  if (result.code == DL_ERR_REDIRECTS && login.is_for_one_host()) {
    known = {"the server redirects, and the login of ~/.netrc is for this host alone (--user takes it along)",
             exit_refused};
  } else if (is_about_login(where, result)) {
    known = {login_words(login, result.code), exit_login};
  } else if (result.code == DL_ERR_NOT_TFTP || is_tftp_silence(where)) {
    known = {"no TFTP server answered in time", exit_timeout, outlook::may_pass};
  } else if (result.code != DL_ERR_FTP_REPLY) {  // which the reply explains
    known = cause_of(result.code);
  }
  if (!known) return code_verdict(result);
  if (result.code < 0) known->words += code_words(result.code);
  return *known;
}

}  // namespace

const char* chain_reason(int number) {
  switch (number) {
    case 1:
      return "it could not be checked";
    case 9:
      return "not yet valid";
    case 10:
      return "expired";
    case 18:
      return "self-signed";
    case 19:
      return "self-signed CA that is not trusted";
    case 20:
    case 21:
      return "unknown issuer";
    default:
      return nullptr;
  }
}

std::optional<verdict> connection_trouble() {
  return cause_in(talking);
}

int ftp_reply_number(const dl_result& result) {
  dl_cause_info cause = {};
  if (result.code >= 100) return result.code;
  if (dl_last_cause(&cause) == DL_CAUSE_FTP_REPLY) return cause.number;
  int number = 0;
  if (result.code == DL_ERR_FTP_REPLY) std::from_chars(result.message, result.message + 3, number);
  return number;
}

failure failed_transfer(const location& where, const credentials& login, const dl_result& result) {
  const verdict told = transfer_verdict(where, login, result);
  std::string message = printable(where.shown) + ": " + told.words;
  if (!where.has_scheme) {
    message += "; a URL without a scheme means TFTP, did you mean http://" + printable(where.shown) + "?";
  }
  return failure(result.code, message, told.status, told.later);
}

}  // namespace fetchrig::cli
