/* SPDX-License-Identifier: MIT */
/** @file
 * The numbers, records and data of libfetchrig's interface: result codes, options, log modules and
 * levels, requests, sessions, certificate records. Included by fetchrig.h, which declares the calls; applications need
 * not name it. Plain C99. */
#ifndef FETCHRIG_TYPES_H
#define FETCHRIG_TYPES_H

#include <pthread.h>
#include <stdint.h>

/** The version that a program is compiled for; dl_get_version() tells the one that it runs with. */
#define FETCHRIG_VERSION "5.3.0.4"
#define FETCHRIG_VERSION_MAJOR 5 /**< its first number: the binary interface keeps within it */
#define FETCHRIG_VERSION_MINOR 3 /**< its second number */
#define FETCHRIG_VERSION_PATCH 0 /**< its third number */
#define FETCHRIG_VERSION_TWEAK 4 /**< its fourth number */

#if defined(__GNUC__)
/** Marks what the library exports. */
#define FETCHRIG_API __attribute__((visibility("default")))
/** Has the compiler check a format, the argument of that number, and the arguments from the other one on. */
#define FETCHRIG_PRINTF(format_at, first_at) __attribute__((format(printf, format_at, first_at)))
#else
#define FETCHRIG_API
#define FETCHRIG_PRINTF(format_at, first_at)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------- result codes */

/** Codes in dl_result.code. An HTTP status (100 to 999) or an FTP reply code may stand there too, as received. */
enum dl_code {
  DL_OK = 0,
  DL_ERR_HOST = -1,             /**< "Wrong host": the name does not resolve; also when a connection breaks while an
                                  HTTP body is read, where the log says which */
  DL_ERR_SOCKET = -2,           /**< "Create Socket Error" */
  DL_ERR_CONNECT = -3,          /**< "Connect Failed": TCP connection or TLS set-up */
  DL_ERR_SEND = -4,             /**< "Send Error" */
  DL_ERR_INVALID_DATA = -5,     /**< "Recv invalid data": malformed answer */
  DL_ERR_PARAMETER = -6,        /**< "Invalid Parameter" */
  DL_ERR_MEMORY = -7,           /**< "Out of memory" */
  DL_ERR_READ = -8,             /**< "Read Error": read failed, timed out, or the size limit was passed */
  DL_ERR_URL = -9,              /**< "Wrong URL" */
  DL_ERR_PORT = -10,            /**< "Wrong port"; raised by no call */
  DL_ERR_AUTH = -11,            /**< "Auth Error" */
  DL_ERR_REDIRECTS = -12,       /**< "Redirect to many times" */
  DL_ERR_IPV6_DISABLED = -13,   /**< "Ipv6 is disable": IPv6 literal while DL_OPT_IPV6 is 0 */
  DL_ERR_NOT_INITIALISED = -14, /**< "Config doesn't init" */
  DL_ERR_FTP_REPLY = -15,       /**< unexpected FTP reply; the message is the server's line */
  DL_ERR_NOT_TFTP = -16,        /**< "Host is not a tftp server" */
  DL_ERR_REDIRECT_URL = -17,    /**< redirect target does not parse, or is refused; "Unknown Error" */
  DL_ERR_FTP_USER = -18,        /**< FTP USER refused; "Unknown Error" */
  DL_ERR_FTP_PASS = -19         /**< FTP PASS refused; "Unknown Error" */
};

/** Why a call failed, where its code names the step alone: see dl_last_cause(). Brackets say what the record's number
 * is; elsewhere it is 0. Later versions may add causes. */
enum dl_cause {
  DL_CAUSE_NONE = 0, /**< nothing noted: the code says all */

  /* No connection came about. */
  DL_CAUSE_HOST = 1,            /**< the host's name does not resolve [getaddrinfo()'s EAI_ number] */
  DL_CAUSE_CONNECT = 2,         /**< no TCP connection [errno, 0: not within option 7] */
  DL_CAUSE_TRUSTED_CAS = 3,     /**< option 11 cannot be loaded [OpenSSL's error; text: its reason] */
  DL_CAUSE_CLIENT_CERT = 4,     /**< the certificate in the file of option 12 cannot be read */
  DL_CAUSE_CLIENT_KEY = 5,      /**< its private key cannot be read */
  DL_CAUSE_HANDSHAKE_ENDED = 6, /**< the connection ended in the TLS handshake [errno, ETIMEDOUT: the TLS wait limit] */
  DL_CAUSE_CHAIN = 7,           /**< the server's certificate chain does not verify [X509_V_ERR_] */
  DL_CAUSE_SERVER_NAME = 8,     /**< the server's certificate does not name the host */

  /* In the TLS handshake or later. */
  DL_CAUSE_TLS = 9,        /**< OpenSSL gave up [OpenSSL's error; text: its reason], or an FTP server refuses TLS [its
                                reply's code; text: the reply] */
  DL_CAUSE_TLS_ALERT = 10, /**< the server ended TLS with an alert [its number; text: OpenSSL's name for it] */

  /* On a connection. */
  DL_CAUSE_WAIT = 11,     /**< nothing came, or nothing more was taken, within the limit [errno, 0: the limit passed] */
  DL_CAUSE_SEND = 12,     /**< a request was not sent [errno; EAGAIN, ETIMEDOUT: the limit passed] */
  DL_CAUSE_BROKEN = 13,   /**< the connection broke [errno, 0: not known; ETIMEDOUT: the TLS wait limit] */
  DL_CAUSE_SILENT = 14,   /**< an HTTP server closed the connection without an answer */
  DL_CAUSE_NOT_HTTP = 15, /**< the answer is not HTTP */
  DL_CAUSE_NO_REPLY = 16, /**< an FTP server closed the connection without a whole reply */
  DL_CAUSE_LONG_REPLY = 27, /**< an FTP server's reply has too long a line or too many lines */
  DL_CAUSE_FTP_REPLY = 28,  /**< an FTP server did not confirm an upload [its reply's code; text: the reply] */
  DL_CAUSE_FILE_CUT = 17,   /**< an FTP data connection ended before the whole file had come */
  DL_CAUSE_NO_TARGET = 18,  /**< a redirect without "Location" */
  DL_CAUSE_CHALLENGE = 19,  /**< a challenge that cannot be answered: not of a kind that is supported */
  DL_CAUSE_TFTP_ERROR = 20, /**< a TFTP server sent an error [its number; text: its message] */

  /* What a call that succeeds may leave, too. */
  DL_CAUSE_HEADER_CUT = 21, /**< the HTTP response ended inside its header block */
  DL_CAUSE_TOO_LARGE = 22,  /**< the file on the FTP server has 4 GiB or more: its end is out of reach */
  DL_CAUSE_LIST_FULL = 23,  /**< the trusted-CA store has names that were not looked at: the list was full */
  DL_CAUSE_LOCAL_FILE = 24, /**< a local file was not written, or not read to its end [errno] */
  DL_CAUSE_COMMAND = 25,    /**< a command of the trusted-CA store failed [its exit status, -1: not run] */
  DL_CAUSE_DIRECTORY = 26   /**< a directory of the certificates can neither be opened nor made */
};

/** A cause, 264 bytes. */
typedef struct dl_cause_info {
  int32_t cause;  /**< enum dl_cause */
  int32_t number; /**< what the cause says of it */
  char text[256]; /**< likewise, printable and cut to 255 characters; else empty */
} dl_cause_info;

/** The outcome of a call, 260 bytes, the caller's. Zero it before the call: opening calls clear it, reads and sends
 * fill it on failure alone, and dl_open(), dl_read(), dl_download() and dl_upload() leave it as it was when they refuse
 * their arguments, as each of them says. A local file that cannot be created fails with code 0 and no text;
 * dl_last_cause() and the log tell why. */
typedef struct dl_result {
  int32_t code;      /**< 0, a negative dl_code, or a status the server answered with */
  char message[256]; /**< text for the code, NUL-terminated; empty on success */
} dl_result;

/* ---------------------------------------------------------------- configuration */

/** Option numbers of dl_set_option(). "text" values are NUL-terminated and cut to 511 characters; "u32" values are
 * passed as a pointer to a uint32_t. */
enum dl_option {
  DL_OPT_USER_AGENT = 0,        /**< text, "Korvane": the User-Agent header */
  DL_OPT_TRUST_CA_DIR = 1,      /**< text, empty: the trusted-CA store, with a "/" at its end; seeds option 11 */
  DL_OPT_DEVICE_CERT_FILE = 2,  /**< text, empty: the device certificate file; seeds option 12 */
  DL_OPT_SSL_METHOD = 3,        /**< u32 0..3, 0: 0 TLS 1.0, 3 the best both sides offer; with 1 (SSL 2.0) and 2
                                   (SSL 3.0), which OpenSSL no longer has, every HTTPS connection fails (-3) */
  DL_OPT_VERIFY_PEER = 4,       /**< u32 0..1, 0: 1 refuses servers whose certificate chain does not verify */
  DL_OPT_MAX_REDIRECTS = 5,     /**< u32 0..5, 5: redirects followed per request */
  DL_OPT_MAX_FILE_SIZE = 6,     /**< u32 bytes, 2097152: largest file downloaded or uploaded */
  DL_OPT_NET_TIMEOUT = 7,       /**< u32 seconds 1..60, 1: limit of a connect and of each wait on a socket */
  DL_OPT_IPV6 = 8,              /**< u32 0..1, 0: 1 allows IPv6 literals and look-ups */
  DL_OPT_RING_ENTRY = 9,        /**< dl_ring_entry: a ring name, stored in the slot it names */
  DL_OPT_VERIFY_HOST = 10,      /**< u32 0..1, 0: with option 4, the certificate must name the host */
  DL_OPT_HTTPS_CA_DIR = 11,     /**< text: hashed directory of CAs for HTTPS servers; while it is empty every HTTPS
                                   connection fails (-3), with option 4 at 0 too */
  DL_OPT_HTTPS_CERT_FILE = 12,  /**< text: PEM file with client certificate and private key */
  DL_OPT_TEMP_DIR = 13,         /**< text, "/tmp": kept for the caller */
  DL_OPT_CALLER_TAG = 14,       /**< text of at most 20 characters: kept for the caller */
  DL_OPT_AUTH_RETRY_LIMIT = 15, /**< u32 not 0, 2: 401 answers one request tolerates (16 bits are kept) */
  DL_OPT_KEY_PASSPHRASE = 16,   /**< text, empty: pass phrase of encrypted private keys */
  DL_OPT_KEY_SEED = 25          /**< text, empty: seed of the client key generator, 16 bytes; its keys are no secret */
};

/** What dl_set_extra() switches on beyond the classic behaviour of the protocols (docs/extras.md tells each at length).
 * All are 0, off, after dl_config_init(). */
enum dl_extra {
  DL_EXTRA_TLS_WAIT_LIMIT = 1,   /**< seconds: as dl_set_tls_wait_limit(), and kept as that is by dl_exit() */
  DL_EXTRA_REDIRECTS = 2,        /**< 0..1: 303, 307, 308, relative targets (RFC 9110, RFC 3986); never https to http */
  DL_EXTRA_PROXY = 3,            /**< 0..1: absolute-form requests, CONNECT for https, authentication by the proxy */
  DL_EXTRA_DIGEST = 4,           /**< 0..1: Digest by RFC 7616: SHA-256, SHA-512-256, auth-int; answers the strongest */
  DL_EXTRA_WHOLE_BODIES = 5,     /**< 0..1: a body that ends early fails; 64-bit lengths; dl_set_size_limit() holds */
  DL_EXTRA_RESUME = 6,           /**< 0..1: dl_download() goes on with an earlier try; bodies as with 5 */
  DL_EXTRA_FTP_FALLBACKS = 7,    /**< 0..1: EPSV refused means PASV; data connections lead to the server itself */
  DL_EXTRA_FTP_TLS = 8,          /**< 0..1: every FTP session is secured by AUTH TLS (RFC 4217), or fails */
  DL_EXTRA_TFTP_PORTS = 9,       /**< 0..1: the system draws the local port of each session */
  DL_EXTRA_TFTP_WINDOW = 10,     /**< 0..32767 blocks: window asked for (RFC 7440); 0 and 1: none */
  DL_EXTRA_TFTP_BLOCK_SIZE = 11, /**< 0, or 8..65464 bytes: block size asked for (RFC 2348); 0: 1432 */
  DL_EXTRA_KEPT_CONNECTIONS = 12 /**< 0..64: idle HTTP connections kept for their origin; bodies as with 5 */
};

/** The sets of dl_set_extras(). */
enum dl_extras {
  DL_EXTRAS_NONE = 0,       /**< everything off */
  DL_EXTRAS_RECOMMENDED = 1 /**< on: 2 to 5, 7 and 9; window 16, 4 kept connections; off: 6, 8 and 11 */
};

/** A ring name, 128 bytes: the value of option 9. */
typedef struct dl_ring_entry {
  uint8_t slot;   /**< 0..9: place among the ten entries */
  uint8_t number; /**< ring number reported for this name */
  char name[126]; /**< NUL-terminated, compared without regard to letter case */
} dl_ring_entry;

/** The configuration record. Written by dl_set_option() under `lock`; the library copies values out under `lock` and
 * never holds it across I/O. Applications use the option calls; the record is exported for inspection. */
typedef struct dl_config {
  uint32_t initialised;       /**< 1 between dl_config_init() and dl_exit() */
  pthread_mutex_t lock;       /**< guards the rest */
  char user_agent[512];       /**< option 0 */
  char trust_ca_dir[512];     /**< option 1 */
  char device_cert_file[512]; /**< option 2 */
  char https_ca_dir[512];     /**< option 11 */
  char https_cert_file[512];  /**< option 12 */
  uint32_t ssl_method;        /**< option 3 */
  uint32_t verify_peer;       /**< option 4 */
  uint32_t max_redirects;     /**< option 5 */
  uint32_t verify_host;       /**< option 10 */
  char temp_dir[512];         /**< option 13 */
  char key_passphrase[512];   /**< option 16 */
  char key_seed[512];         /**< option 25 */
  uint32_t max_file_size;     /**< option 6 */
  uint16_t net_timeout;       /**< option 7 */
  uint16_t ipv6_enable;       /**< option 8 */
  uint16_t auth_retry_limit;  /**< option 15 */
  dl_ring_entry rings[10];    /**< option 9 */
  char caller_tag[21];        /**< option 14 */
} dl_config;

/** The one record of the process. */
FETCHRIG_API extern dl_config g_dl_cfg;

/* ---------------------------------------------------------------- log */

/** Log modules; setting the level of DL_LOG_ANY sets all. */
enum dl_log_module {
  DL_LOG_ANY = 0,  /**< "DANY" the log itself */
  DL_LOG_MEM = 1,  /**< "DMEM" */
  DL_LOG_CMN = 2,  /**< "DCMN" configuration, URLs, TLS, certificates */
  DL_LOG_HTTP = 3, /**< "HTTP" */
  DL_LOG_TFTP = 4, /**< "TFTP" */
  DL_LOG_FTP = 5,  /**< "FTP " */
  DL_LOG_LNC = 6   /**< "DLNC" */
};

/** Log levels: a module writes the lines of its level and of those below it. */
enum dl_log_level {
  DL_LOG_EMERG = 0,   /**< the log's own first line */
  DL_LOG_ALERT = 1,   /**< not used */
  DL_LOG_CRIT = 2,    /**< not used */
  DL_LOG_ERROR = 3,   /**< why a call fails */
  DL_LOG_WARNING = 4, /**< what is odd or unsafe */
  DL_LOG_NOTICE = 5,  /**< steps of a transfer */
  DL_LOG_INFO = 6,    /**< details of them */
  DL_LOG_DEBUG = 7    /**< what is sent and received */
};

/** Flags of dl_log_init(). */
enum dl_log_flags {
  DL_LOG_TO_SYSLOG = 1,  /**< to the system log */
  DL_LOG_TO_CONSOLE = 2, /**< to the console */
  DL_LOG_WITH_TIME = 4   /**< a time stamp in front */
};

/** Receives each finished line: `length` characters, not terminated within them. Runs on the logging thread and may be
 * called by several threads at once. It must return: it may neither jump out (longjmp, exceptions) nor end its thread.
 * The result is ignored. */
typedef int (*dl_log_callback)(const char *line, int32_t length);

/* ---------------------------------------------------------------- URLs */

/** A parsed "http" or "https" URL, made by dl_url_parse() and released by dl_url_free(). */
typedef struct dl_url {
  uint32_t scheme; /**< 0 http, 1 https */
  uint32_t method; /**< 0 from the parser; the HTTP client keeps its request method here */
  char *host;      /**< name or address; an IPv6 literal without brackets */
  char *path;      /**< path with query and fragment, "/" when the URL has none */
  uint32_t port;   /**< 0..65535 */
  char *user;      /**< copy of the caller's user name, or null */
  char *password;  /**< copy of the caller's password, or null */
} dl_url;

/* ---------------------------------------------------------------- transfers over any protocol */

/** The size of every redirect buffer: receives the target URL when an HTTP server redirects. */
#define DL_REDIRECT_SIZE 512

/** Protocol numbers of dl_handle. */
enum dl_proto {
  DL_PROTO_HTTPS = 0, /**< `session` is a dl_http_session */
  DL_PROTO_HTTP = 1,  /**< a dl_http_session */
  DL_PROTO_TFTP = 2,  /**< a dl_tftp_session */
  DL_PROTO_FTP = 3    /**< a dl_ftp_session */
};

/** A transfer by URL: "http://", "https://", "ftp://", "tftp://", or no scheme, which means TFTP. Credentials inside
 * the URL ("ftp://user:password@host/path") win over `user` and `password`. */
typedef struct dl_request {
  const char *url;      /**< required */
  const char *user;     /**< or null */
  const char *password; /**< or null */
  const char *proxy;    /**< URL of an HTTP proxy, or null; only HTTP uses it; its login: DL_EXTRA_PROXY */
} dl_request;

/** An open download. */
typedef struct dl_handle {
  uint32_t proto; /**< enum dl_proto */
  void *session;  /**< the protocol's session */
} dl_handle;

/** How dl_upload() sends over HTTP. */
enum dl_upload_mode {
  DL_HTTP_POST = 1, /**< a multipart form with one part */
  DL_HTTP_PUT = 2   /**< the file as it is */
};
/** How an FTP upload treats a remote file. */
enum dl_ftp_post_mode {
  DL_FTP_APPEND = 1, /**< goes on at its end */
  DL_FTP_STORE = 2   /**< replaces it */
};
/** What an FTP upload does when remote size plus local size exceeds option 6. */
enum dl_ftp_limit_mode {
  DL_FTP_LIMIT_STORE = 1, /**< replaces the remote file */
  DL_FTP_LIMIT_STOP = 2   /**< fails */
};

/* ---------------------------------------------------------------- HTTP and HTTPS (RFC 9112, RFC 7617, RFC 2617) */

/** Methods of dl_http_request. */
enum dl_http_method {
  DL_METHOD_GET = 0,   /**< without a body */
  DL_METHOD_POST = 1,  /**< with the request's body or a form */
  DL_METHOD_PUT = 2,   /**< with a body */
  DL_METHOD_DELETE = 3 /**< without a body */
};

/** An HTTP request. Texts are borrowed for the call. */
typedef struct dl_http_request {
  int32_t method;       /**< enum dl_http_method */
  const char *url;      /**< required */
  const char *user;     /**< or null */
  const char *password; /**< or null */
  const char *proxy;    /**< URL of an HTTP proxy, or null; with DL_EXTRA_PROXY, http://user:password@host:port */
  const char *headers;  /**< extra header lines, each ending in CRLF, sent as they stand; or null */
  const char *body;     /**< body text, or null */
} dl_http_request;

/** A request with an authentication type: 0 ordinary (Basic or Digest), 2 BroadWorks XSI. */
typedef struct dl_http_request_ex {
  const dl_http_request *request; /**< required */
  uint32_t auth_type;             /**< 0 ordinary, 2 BroadWorks XSI */
} dl_http_request_ex;

/** One entry of a credential list. */
typedef struct dl_auth_info {
  const char *user;     /**< user name */
  const char *password; /**< its password */
} dl_auth_info;

/** Decoded body bytes of a chunked response (RFC 9112 section 7.1) that the caller has not taken yet. The library's
 * own: an application may read `finished` once a read call has returned 0 and before it closes the session (or ask
 * dl_http_body_end(), which knows every kind of body), and leaves the rest alone. */
typedef struct http_chunk_buf {
  char *data;        /**< the bytes */
  uint32_t length;   /**< how many */
  uint32_t capacity; /**< room for so many */
  uint32_t finished; /**< not 0: the body has ended, see DL_HTTP_CHUNKS_ below */
} http_chunk_buf;

/** How a chunked body ended, in http_chunk_buf.finished. A cut one reads as a shorter body, not as a failure. */
#define DL_HTTP_CHUNKS_ALL 1u /**< the last chunk has been seen */
#define DL_HTTP_CHUNKS_CUT 2u /**< the stream ended, or went on without a chunk size, before it */

#define DL_HTTP_MAGIC 10111u     /**< dl_http_session.magic of a live session */
#define DL_HTTP_FLAG_CHUNKED 1u  /**< the body comes in chunks */
#define DL_HTTP_FLAG_TLS 2u      /**< the connection is TLS */
#define DL_HTTP_FLAG_IN_CHUNK 4u /**< `remaining` counts what is to come of a chunk above 64 KiB and its line end */

/** An HTTP session (also dl_handle.session for DL_PROTO_HTTP and DL_PROTO_HTTPS). Callers treat it as opaque, but for
 * `chunk` as said above. */
typedef struct dl_http_session {
  uint32_t magic;        /**< DL_HTTP_MAGIC while live */
  int32_t sock;          /**< 0: none */
  void *ssl;             /**< OpenSSL connection, or null */
  void *ssl_ctx;         /**< OpenSSL context, or null */
  uint32_t flags;        /**< DL_HTTP_FLAG_ bits */
  uint32_t remaining;    /**< body bytes still to deliver when not chunked */
  http_chunk_buf *chunk; /**< from the first chunked read on, else null; always null with whole bodies */
  char *headers;         /**< header lines of a 200 response, each terminated, then an empty one; or null */
  uint32_t headers_len;  /**< bytes of the lines */
} dl_http_session;

/** How a response body ended. The library reads a body that was cut as a shorter one; who must not take it for the
 * whole asks here once a read call has returned 0. */
enum dl_body_end {
  DL_BODY_OPEN = 0,      /**< not read to its end yet, or not known: no live session, or a caller's own record */
  DL_BODY_WHOLE = 1,     /**< as long as announced, up to the last chunk, or none by its status (1xx, 204, 304) */
  DL_BODY_CUT = 2,       /**< the connection ended before that, or went on without a chunk size */
  DL_BODY_UNMARKED = 3,  /**< nothing announced: the end of the connection, or option 6, ended it */
  DL_BODY_HEADER_CUT = 4 /**< the response ended inside its header block, so nothing is known of the body */
};

/* ---------------------------------------------------------------- HTTP authentication (RFC 7617, RFC 2617) */

/** One Digest challenge. Texts are owned by the record and released by Curl_digest_cleanup_one(). */
typedef struct digest_challenge {
  char *nonce;     /**< the server's nonce, or null */
  char *cnonce;    /**< made by the Digest builder when null */
  char *realm;     /**< or null */
  int32_t session; /**< 1: MD5-sess */
  int32_t stale;   /**< 1: stale=true */
  char *opaque;    /**< to be sent back, or null */
  char *qop;       /**< "auth", "auth-int" or null */
  char *algorithm; /**< as received */
  uint32_t nc;     /**< nonce count, 0: not used yet */
} digest_challenge;

/** The working record of one 401: zeroed by its maker before a challenge is parsed. */
typedef struct http_auth_state {
  const char *user;                 /**< borrowed credentials */
  const char *password;             /**< borrowed */
  const char *proxy_user;           /**< borrowed, for the proxy */
  const char *proxy_password;       /**< borrowed, for the proxy */
  digest_challenge challenge;       /**< the server's */
  digest_challenge proxy_challenge; /**< the proxy's */
  uint32_t picked;                  /**< 0 none, 1 Basic, 2 Digest */
  uint32_t proxy_picked;            /**< as `picked`, for the proxy */
  char *answer;                     /**< owned: "Authorization: ...\r\n" */
  char *proxy_answer;               /**< owned: "Proxy-Authorization: ...\r\n" */
} http_auth_state;

/** Results of Curl_input_auth(). */
enum http_challenge_result {
  HTTP_CHALLENGE_UNKNOWN = 0,   /**< neither Digest nor Basic */
  HTTP_CHALLENGE_BAD = 1,       /**< unusable Digest challenge */
  HTTP_CHALLENGE_ALGORITHM = 2, /**< algorithm other than MD5 and MD5-sess */
  HTTP_CHALLENGE_MEMORY = 3,    /**< no memory */
  HTTP_CHALLENGE_FINE = 4       /**< understood and stored */
};
/** Results of the answer builders. */
enum http_answer_result {
  HTTP_ANSWER_OK = 0,     /**< built, or none needed */
  HTTP_ANSWER_SCHEME = 2, /**< no scheme was picked, or a value does not fit a header line */
  HTTP_ANSWER_MEMORY = 27 /**< no memory */
};

/* ---------------------------------------------------------------- FTP (RFC 959, RFC 2428) */

#define DL_FTP_MAGIC 10139u /**< dl_ftp_session.magic of a live session */

/** An FTP session; one transfer. Callers treat it as opaque. */
typedef struct dl_ftp_session {
  uint32_t magic;     /**< DL_FTP_MAGIC while live */
  int32_t ctrl_sock;  /**< control connection */
  int32_t data_sock;  /**< 0: none */
  uint32_t remaining; /**< download: bytes still to deliver */
  char host[512];     /**< the host that was dialled */
} dl_ftp_session;

/* ---------------------------------------------------------------- TFTP (RFC 1350, RFC 2347, RFC 2348) */

#define DL_TFTP_MAGIC 10133u /**< dl_tftp_session.magic of a live session */

/** A TFTP session; one transfer. Callers treat it as opaque. */
typedef struct dl_tftp_session {
  uint32_t magic;     /**< DL_TFTP_MAGIC while live */
  int32_t sock;       /**< the local port */
  uint32_t block;     /**< 16-bit block number */
  char *carry;        /**< download: received bytes that did not fit the caller's buffer */
  int32_t carry_len;  /**< how many */
  uint32_t done;      /**< the last block has been received or read */
  uint32_t server[7]; /**< room for a struct sockaddr_in6: the server and its transfer port */
  int32_t blksize;    /**< bytes in a block */
  int32_t recv_size;  /**< bytes of the last packet received */
} dl_tftp_session;

/* ---------------------------------------------------------------- certificates (RFC 5280) */

/** One certificate, short form. Texts are terminated and cut to 63 characters. */
typedef struct dl_ca_info {
  char cn[64];        /**< subject common name */
  char org[64];       /**< subject organisation */
  char not_after[64]; /**< "Feb 24 00:00:00 2034 GMT" */
  uint32_t hash;      /**< subject-name hash */
  char path[64];      /**< filled by dl_get_trust_ca_info() */
} dl_ca_info;

/** The trusted-CA store. */
typedef struct dl_trust_ca_list {
  uint32_t count;         /**< 0 to 10 */
  dl_ca_info entries[10]; /**< the first `count` are filled */
} dl_trust_ca_list;

/** One certificate, long form. */
typedef struct dl_ca_info_ex {
  uint8_t version;     /**< 3 for X.509 version 3 */
  char serial[64];     /**< serial number, hexadecimal */
  char sig_alg[64];    /**< OpenSSL long object name */
  char key_alg[64];    /**< the same for the public key */
  int32_t key_bits;    /**< its length */
  char priv_alg[64];   /**< private key, when one was read */
  int32_t priv_bits;   /**< its length */
  char issuer[64];     /**< common name, else organisational unit, else organisation */
  char subject[64];    /**< as the issuer */
  uint32_t hash;       /**< subject-name hash */
  char not_before[64]; /**< as `not_after` */
  char not_after[64];  /**< "Feb 24 00:00:00 2034 GMT" */
  char path[64];       /**< filled by dl_get_trust_ca_info_ex() */
  uint8_t ext_count;   /**< number of extensions */
} dl_ca_info_ex;

/** The trusted-CA store, long form. */
typedef struct dl_trust_ca_list_ex {
  uint32_t count;            /**< 0 to 10 */
  dl_ca_info_ex entries[10]; /**< the first `count` are filled */
} dl_trust_ca_list_ex;

/** The most problems that dl_cert_verify_problems() tells of. */
#define DL_MAX_VERIFY_PROBLEMS 16

/** Codes of dl_cert_verify() in dl_result.code. */
enum dl_cert_verify_code {
  DL_VERIFY_OK = 0,             /**< fine */
  DL_VERIFY_PARAMETER = 1,      /**< an argument is missing */
  DL_VERIFY_SETUP = 2,          /**< OpenSSL or the places of the CAs cannot be set up */
  DL_VERIFY_SIGNATURE = 3,      /**< a signature is wrong */
  DL_VERIFY_NOT_YET_VALID = 4,  /**< not valid yet */
  DL_VERIFY_EXPIRED = 5,        /**< expired */
  DL_VERIFY_UNKNOWN_ISSUER = 6, /**< no trusted CA issued it */
  DL_VERIFY_METHOD = 7,         /**< option 3 names a method that OpenSSL lacks */
  DL_VERIFY_NO_CERTIFICATE = 8, /**< the file holds no certificate */
  DL_VERIFY_NO_KEY = 9,         /**< it holds no private key */
  DL_VERIFY_KEY_MISMATCH = 10,  /**< the key is another certificate's */
  DL_VERIFY_OTHER = 11          /**< any other problem */
};

/* ---------------------------------------------------------------- ringtones */

/** The ring-name prefixes "ringtone-", "Bellcore-dr", "MyMelody", then null. */
FETCHRIG_API extern const char *const ring_tab[4];
/** Bytes 8 to 33 of an accepted WAVE file: mono mu-law, 8 kHz. */
FETCHRIG_API extern const unsigned char wave_fmt[26];

#ifdef __cplusplus
}
#endif
#endif
