// SPDX-License-Identifier: MIT
// help.cpp: the examples of every subcommand.
#include "help.h"

#include <CLI/CLI.hpp>
#include <array>
#include <string>

namespace fetchrig::cli {
namespace {

constexpr const char* general = R"(Examples:
  fetchrig get https://example.com/firmware.bin
  fetchrig put report.txt https://example.com/inbox/ --user anna

Environment:
  FETCHRIG_PASSWORD        password for --user
  FETCHRIG_KEY_PASSPHRASE  pass phrase of encrypted private keys
  FETCHRIG_KEY_SEED        seed of "cert generate"
  FETCHRIG_STORE           directory of the trusted-CA store
  FETCHRIG_DEVICE_CERT     device certificate file
  http_proxy, https_proxy  proxies of http and https URLs, with a login: http://USER:PASSWORD@HOST:PORT
  all_proxy, no_proxy      proxy of both, and hosts that need none
  TMPDIR                   directory of temporary files; /tmp

Exit status: 0 done, 1 failed, 2 wrong usage; of get and put also 3 no connection, 4 time-out, 5 TLS, 6 login,
7 refused by the server, 8 too large, 9 local file, 10 protocol, 11 wrong SHA-256.)";

struct subcommand_examples {
  const char* path;  // without the name of the command
  std::array<const char*, 2> lines;
};
constexpr subcommand_examples examples[] = {
    {"get", {"get https://example.com/firmware.bin --retry 3", "get -o - tftp://192.0.2.7/boot.cfg"}},
    {"put",
     {"put report.txt https://example.com/inbox/ --user anna",
      "put --append log.txt ftp://example.com/logs/today.txt"}},
    {"ring", {"ring Bellcore-dr2", "ring 'door bell' --entry 'door bell=7' --json"}},
    {"cert", {"cert info server.pem", "cert list --store /etc/phone/certs --json"}},
    {"cert info", {"cert info server.pem", "cert info device.pem --key --json"}},
    {"cert verify",
     {"cert verify server.pem --ca-dir /etc/ssl/certs",
      "cert verify device.pem --ca-file root.pem --with-key --strict"}},
    {"cert generate",
     {"cert generate --ca ca.pem --ca-key ca.key --key a.key --cert a.pem --subject /O=Example/CN=0011AB",
      "cert generate --ca ca.pem --ca-key ca.key --key a.key --cert a.pem --subject /CN=0011AB --json"}},
    {"cert list",
     {"cert list --store /etc/phone/certs", "cert list --store /etc/phone/certs --relocatable --json"}},
    {"cert install",
     {"cert install root.pem --store /etc/phone/certs",
      "cert install bundle.pem --store certs --relocatable"}},
    {"cert remove",
     {"cert remove 1a2b3c4d --store /etc/phone/certs",
      "cert remove 'Example Root CA' --store /etc/phone/certs"}},
    {"cert device",
     {"cert device install device.pem --device-cert /etc/phone/certs/server/WebServer.pem",
      "cert device show --device-cert /etc/phone/certs/server/WebServer.pem"}},
    {"cert device install",
     {"cert device install device.pem --device-cert /etc/phone/certs/server/WebServer.pem",
      "cert device install device.pem --device-cert certs/server/WebServer.pem --json"}},
    {"cert device install-part",
     {"cert device install-part new.crt --device-cert certs/server/WebServer.pem",
      "cert device install-part new.key --device-cert certs/server/WebServer.pem"}},
    {"cert device show",
     {"cert device show --device-cert certs/server/WebServer.pem",
      "cert device show --device-cert certs/server/WebServer.pem --json"}},
    {"cert device remove",
     {"cert device remove --device-cert certs/server/WebServer.pem",
      "cert device remove --device-cert certs/server/WebServer.pem --json"}},
};

CLI::App& subcommand(CLI::App& app, std::string path) {
  CLI::App* found = &app;
  for (std::size_t end; !path.empty(); path.erase(0, end == path.npos ? end : end + 1)) {
    end = path.find(' ');
    found = found->get_subcommand(path.substr(0, end));
  }
  return *found;
}

}  // namespace

void add_help_texts(CLI::App& app) {
  app.footer(general);
  for (const subcommand_examples& entry : examples) {
    CLI::App& described = subcommand(app, entry.path);
    std::string text = described.get_footer();
    text += text.empty() ? "Examples:" : "\n\nExamples:";
    for (const char* line : entry.lines) text += std::string("\n  fetchrig ") + line;
    described.footer(text);
  }
}

}  // namespace fetchrig::cli
