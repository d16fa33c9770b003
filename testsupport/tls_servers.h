#pragma once
// The servers between a shop and its point-of-sale server, real and on
// loopback: a private certificate authority with certificates that are valid,
// expired or not valid yet (openssl), nginx in front of a server with TLS,
// HTTP/2 and gzip, and a CONNECT proxy (tinyproxy). Each runs as a child of
// the test, with its files in the test's folder.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <string>
#include <vector>

#include "child.h"
#include "files.h"
#include "loopback_port.h"
#include "wait.h"

/// A private CA and server certificates for 127.0.0.1 and 127.0.0.2, in `dir`:
/// ca.pem; valid.pem, expired.pem (2020), future.pem (2040), each with its
/// key in NAME.key.
struct TestCertificates {
  std::string dir;
  std::string ca() const { return dir + "/ca.pem"; }
  std::string cert(const std::string& name) const { return dir + "/" + name + ".pem"; }
  std::string key(const std::string& name) const { return dir + "/" + name + ".key"; }
};

inline bool runQuietly(const std::vector<std::string>& argv) {
  ProgramRun run = runProgram(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()));
  if (run.status != 0) ADD_FAILURE() << argv[0] << " " << argv[1] << ": " << run.out << run.err;
  return run.status == 0;
}

inline TestCertificates makeTestCertificates(const std::string& dir) {
  TestCertificates c{dir};
  writeFile(dir + "/index.txt", "");
  writeFile(dir + "/serial", "1000\n");
  writeFile(dir + "/ca.conf",
            "[ca]\ndefault_ca = test\n"
            "[test]\ndir = " + dir + "\ndatabase = $dir/index.txt\nserial = $dir/serial\nnew_certs_dir = $dir\n"
            "certificate = $dir/ca.pem\nprivate_key = $dir/ca.key\ndefault_md = sha256\npolicy = any\n"
            "unique_subject = no\ncopy_extensions = copy\n"
            "[any]\ncommonName = supplied\n");
  runQuietly({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", dir + "/ca.key", "-out", c.ca(), "-days", "3650", "-subj", "/CN=Test shop CA"});
  struct Span {
    const char* name;
    const char* from;
    const char* to;
  };
  for (Span s : {Span{"valid", "20200101000000Z", "20991231000000Z"}, Span{"expired", "20200101000000Z", "20200201000000Z"},
                 Span{"future", "20400101000000Z", "20410101000000Z"}}) {
    std::string csr = dir + "/" + s.name + ".csr";
    runQuietly({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", c.key(s.name), "-out", csr, "-subj", "/CN=127.0.0.1", "-addext",
                "subjectAltName=IP:127.0.0.1,IP:127.0.0.2"});
    runQuietly({"openssl", "ca", "-batch", "-notext", "-config", dir + "/ca.conf", "-startdate", s.from, "-enddate",
                s.to, "-in", csr, "-out", c.cert(s.name)});
  }
  return c;
}

/// A free TCP port on `host` (a loopback address), for a server that cannot
/// be given port 0.
inline int freePort(const std::string& host) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

inline bool accepts(const std::string& host, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

/// A server program listening on host:port once it accepts connections.
struct LoopbackDaemon {
  Child child;
  std::string host;
  int port = 0;
  std::string url(const std::string& scheme) const { return scheme + "://" + host + ":" + std::to_string(port); }
};

/// nginx on `host` with TLS (`cert`, `key`), HTTP/2 and gzip, passing every
/// request on to `upstream` ("http://127.0.0.1:PORT").
inline LoopbackDaemon startNginx(const std::string& dir, const std::string& host, const std::string& cert,
                                 const std::string& key, const std::string& upstream) {
  LoopbackDaemon d;
  d.host = host;
  d.port = freePort(host);
  writeFile(dir + "/nginx.conf",
            "daemon off;\nmaster_process off;\nworker_processes 1;\nerror_log " + dir + "/nginx-error.log;\n"
            "pid " + dir + "/nginx.pid;\nevents { worker_connections 64; }\n"
            "http {\n  access_log " + dir + "/nginx-access.log;\n"
            "  client_body_temp_path " + dir + "/body;\n  proxy_temp_path " + dir + "/proxy;\n"
            "  fastcgi_temp_path " + dir + "/fcgi;\n  uwsgi_temp_path " + dir + "/uwsgi;\n  scgi_temp_path " + dir + "/scgi;\n"
            "  gzip on;\n  gzip_types application/json;\n  gzip_min_length 0;\n  gzip_proxied any;\n"
            "  server {\n    listen " + host + ":" + std::to_string(d.port) + " ssl http2;\n"
            "    ssl_certificate " + cert + ";\n    ssl_certificate_key " + key + ";\n"
            "    location / { proxy_pass " + upstream + "; proxy_http_version 1.1; }\n  }\n}\n");
  // /usr/sbin is not on every user's PATH.
  std::string nginx = ::access("/usr/sbin/nginx", X_OK) == 0 ? "/usr/sbin/nginx" : "nginx";
  d.child = Child({nginx, "-p", dir, "-c", dir + "/nginx.conf"});
  if (!waitUntil([&] { return accepts(host, d.port); })) {
    ADD_FAILURE() << "nginx did not start: " << readFile(dir + "/nginx-error.log");
  }
  return d;
}

/// tinyproxy on 127.0.0.1, logging each request to `dir`/tinyproxy.log.
inline LoopbackDaemon startTinyproxy(const std::string& dir) {
  LoopbackDaemon d;
  d.host = "127.0.0.1";
  d.port = freePort(d.host);
  writeFile(dir + "/tinyproxy.conf", "User nobody\nGroup nogroup\nPort " + std::to_string(d.port) +
                                         "\nListen 127.0.0.1\nTimeout 60\nLogFile \"" + dir +
                                         "/tinyproxy.log\"\nLogLevel Info\nMaxClients 20\nAllow 127.0.0.1\n");
  ::chmod(dir.c_str(), 0777);  // its log, written as nobody
  d.child = Child({"tinyproxy", "-d", "-c", dir + "/tinyproxy.conf"});
  if (!waitUntil([&] { return accepts(d.host, d.port); })) ADD_FAILURE() << "tinyproxy did not start";
  return d;
}
